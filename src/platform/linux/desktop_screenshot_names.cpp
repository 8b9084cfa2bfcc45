#include "platform/linux/desktop_screenshot_names.h"

#include "platform/linux/gettext_catalog.h"

#include <map>
#include <vector>

namespace tn {

namespace {

const QString kUntranslatedFolder = QStringLiteral("Screenshots");

// The messages the desktop names screenshots with: the shell's folder under Pictures, the shell's file
// name (both spellings it has used) and the screenshot tool's.
const QByteArray kFolderMessage = QByteArrayLiteral("Screenshots");
const QList<QByteArray> kShellNameMessages = {QByteArrayLiteral("Screenshot from %s"), QByteArrayLiteral("Screenshot From %s")};
const QList<QByteArray> kToolNameMessages = {QByteArrayLiteral("Screenshot from %s"), QByteArrayLiteral("Screenshot from %s - %d")};

struct KnownNames {
    const char* folder;
    std::vector<const char*> prefixes; // lower-cased
};

// The desktop's names in the common languages, for when its catalogs are not installed. Prefixes keep to
// the word for "screenshot", so that the forms of earlier desktop versions ("Bildschirmfoto von …") count
// too. Languages whose desktop keeps the English file name have no prefix of their own.
const std::map<QString, KnownNames>& knownNames()
{
    static const std::map<QString, KnownNames> table = {
        {QStringLiteral("zh_CN"), {"截图", {"截图"}}},
        {QStringLiteral("zh_SG"), {"截图", {"截图"}}},
        {QStringLiteral("zh_TW"), {"螢幕快照", {"螢幕快照"}}},
        {QStringLiteral("zh_HK"), {"螢幕快照", {"螢幕快照"}}},
        {QStringLiteral("ja"), {"スクリーンショット", {"スクリーンショット"}}},
        {QStringLiteral("ko"), {"스크린샷", {"스크린샷"}}},
        {QStringLiteral("de"), {"Bildschirmfotos", {"bildschirmfoto "}}},
        {QStringLiteral("es"), {"Capturas de pantalla", {"captura desde ", "captura de pantalla "}}},
        {QStringLiteral("fr"), {"Captures d’écran", {"capture d’écran ", "capture d'écran "}}},
        {QStringLiteral("it"), {"Schermate", {"schermata "}}},
        {QStringLiteral("pt_BR"), {"Capturas de tela", {"captura de tela "}}},
        {QStringLiteral("pt"), {"Capturas de ecrã", {"captura de ecrã "}}},
        {QStringLiteral("nl"), {"Schermafdrukken", {"schermafdruk "}}},
        {QStringLiteral("pl"), {"Zrzuty ekranu", {"zrzut ekranu "}}},
        {QStringLiteral("cs"), {"Snímky obrazovky", {"snímek obrazovky "}}},
        {QStringLiteral("sv"), {"Skärmbilder", {"skärmbild "}}},
        {QStringLiteral("ru"), {"Снимки экрана", {"снимок экрана "}}},
        {QStringLiteral("uk"), {"Знімки екрана", {"знімок екрана "}}},
    };
    return table;
}

// The lower-cased text before the time in a translated file name ("截图 %s" gives "截图 "); none when the
// name begins with the time.
QString prefixOf(const QString& translatedName)
{
    const qsizetype placeholder = translatedName.indexOf(QLatin1Char('%'));
    return (placeholder < 0 ? translatedName : translatedName.left(placeholder)).toLower();
}

void addOnce(QStringList& list, const QString& value)
{
    if (!value.isEmpty() && !list.contains(value)) {
        list << value;
    }
}

bool isUnlocalized(const QString& locale)
{
    return locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")
        || locale.startsWith(QLatin1String("C."));
}

} // namespace

QStringList messageLanguages(const std::function<QString(const char*)>& environment)
{
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment(name);
        if (!locale.isEmpty()) {
            break;
        }
    }
    if (isUnlocalized(locale)) {
        return {};
    }
    QStringList languages;
    for (const QString& language : environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        addOnce(languages, language);
    }
    if (languages.isEmpty()) {
        languages << locale;
    }
    return languages;
}

QStringList languageVariants(const QString& language)
{
    const qsizetype at = language.indexOf(QLatin1Char('@'));
    const QString modifier = at < 0 ? QString() : language.mid(at);
    QString base = at < 0 ? language : language.left(at);
    base = base.left(base.indexOf(QLatin1Char('.')) < 0 ? base.size() : base.indexOf(QLatin1Char('.')));
    const QString bare = base.left(base.indexOf(QLatin1Char('_')) < 0 ? base.size() : base.indexOf(QLatin1Char('_')));
    QStringList variants;
    for (const QString& name : {base + modifier, base, bare + modifier, bare}) {
        addOnce(variants, name);
    }
    return variants;
}

DesktopScreenshotNames desktopScreenshotNames(const QStringList& languages, const QStringList& catalogFolders)
{
    DesktopScreenshotNames names;
    // As gettext does, each domain's catalog comes from the most specific variant of the language that has one.
    auto catalog = [&](const QStringList& variants, const char* domain) -> std::optional<GettextCatalog> {
        for (const QString& variant : variants) {
            for (const QString& folder : catalogFolders) {
                const QString path = QStringLiteral("%1/%2/LC_MESSAGES/%3.mo").arg(folder, variant, QLatin1String(domain));
                if (auto found = GettextCatalog::load(path)) {
                    return found;
                }
            }
        }
        return std::nullopt;
    };
    for (const QString& language : languages) {
        const QStringList variants = languageVariants(language);
        if (const auto shell = catalog(variants, "gnome-shell")) {
            addOnce(names.folders, shell->translate(kFolderMessage).value_or(QString()));
            for (const QByteArray& message : kShellNameMessages) {
                addOnce(names.namePrefixes, prefixOf(shell->translate(message).value_or(QString())));
            }
        }
        if (const auto tool = catalog(variants, "gnome-screenshot")) {
            for (const QByteArray& message : kToolNameMessages) {
                addOnce(names.namePrefixes, prefixOf(tool->translate(message).value_or(QString())));
            }
        }
        for (const QString& variant : variants) {
            if (const auto known = knownNames().find(variant); known != knownNames().end()) {
                addOnce(names.folders, QString::fromUtf8(known->second.folder));
                for (const char* prefix : known->second.prefixes) {
                    addOnce(names.namePrefixes, QString::fromUtf8(prefix));
                }
                break;
            }
        }
    }
    names.folders.removeAll(kUntranslatedFolder);
    names.folders << kUntranslatedFolder;
    return names;
}

QStringList systemCatalogFolders()
{
    return {QStringLiteral("/usr/share/locale"), QStringLiteral("/usr/share/locale-langpack")};
}

} // namespace tn
