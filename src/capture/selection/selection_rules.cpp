/*
 * Fixed predicates for selection auto-copy: case-insensitive lookups of window identifiers in two
 * static lists, a test that selected text holds more than whitespace and invisible characters, and
 * a log preview that reports only a length. normalizeSelectedText chains trimming with the
 * meaningful-text test.
 */
#include "capture/selection/selection_rules.h"

#include "core/settings_keys.h"
#include "core/text_metrics.h"

#include <QStringList>

namespace tn {

namespace {

bool containsIgnoringCase(const QStringList& list, const QString& value)
{
    // An empty identifier never matches, so a window without a class is neither blocked nor
    // treated as a browser.
    return !value.isEmpty() && list.contains(value, Qt::CaseInsensitive);
}

} // namespace

bool isSelectionBlockedApp(const QString& identifier)
{
    static const QStringList fileManagers = {
        QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Nautilus"), QStringLiteral("dolphin"),
        QStringLiteral("Thunar"),             QStringLiteral("Pcmanfm"),  QStringLiteral("Nemo"),
        QStringLiteral("Caja"),
    };
    return containsIgnoringCase(fileManagers, identifier);
}

bool isEnhancedUIBrowser(const QString& identifier)
{
    static const QStringList browsers = {
        QStringLiteral("firefox"),        QStringLiteral("firefox-esr"),   QStringLiteral("chromium"),
        QStringLiteral("google-chrome"),  QStringLiteral("brave-browser"), QStringLiteral("microsoft-edge"),
        QStringLiteral("vivaldi-stable"), QStringLiteral("opera"),
    };
    return containsIgnoringCase(browsers, identifier);
}

bool containsMeaningfulText(const QString& text)
{
    // Iterates over UCS-4 scalars, so a character outside the BMP is categorised as one code point
    // rather than two surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c)) {
            continue;
        }
        const QChar::Category category = QChar::category(c);
        // A text made only of spaces, line breaks, control characters and format characters such
        // as a zero-width joiner returns false.
        if (category != QChar::Other_Control && category != QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

std::optional<QString> normalizeSelectedText(const QString& text)
{
    // trimmed() removes whitespace at both ends only; line breaks inside the selection stay in the
    // returned text.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !containsMeaningfulText(trimmed)) {
        return std::nullopt;
    }
    return trimmed;
}

QString selectionLogPreview(const QString& text)
{
    return QStringLiteral("(%1字符)").arg(characterCount(text));
}

bool isDisconnectedAutoCopyAllowed(const SettingsStore& settings)
{
    return Settings::AllowDisconnectedAutoCopy.get(settings);
}

} // namespace tn
