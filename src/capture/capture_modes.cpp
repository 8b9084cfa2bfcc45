/*
 * Maps the capture-mode enums to and from their stored raw strings, and stores the screenshot mode
 * in the settings. Parsing loops over each case of the all-list and compares it with rawValue. A
 * new case therefore parses only once it is in both the list and rawValue.
 */
#include "capture/capture_modes.h"

#include "core/settings_keys.h"
#include "core/settings_store.h"

namespace tn {

QString rawValue(ScreenshotMode mode)
{
    switch (mode) {
    case ScreenshotMode::RuleBased:
        return QStringLiteral("rule");
    case ScreenshotMode::MlBased:
        return QStringLiteral("ml");
    case ScreenshotMode::ContentAware:
        // ContentAware breaks out so the one return after the switch covers it. A value outside
        // the enum also gets "content_aware".
        break;
    }
    return QStringLiteral("content_aware");
}

QString rawValue(DocumentSyncMode mode)
{
    // Every mode other than FileOnly maps to "textOnly".
    return mode == DocumentSyncMode::FileOnly ? QStringLiteral("fileOnly") : QStringLiteral("textOnly");
}

QList<ScreenshotMode> allScreenshotModes()
{
    return {ScreenshotMode::RuleBased, ScreenshotMode::MlBased, ScreenshotMode::ContentAware};
}

QList<DocumentSyncMode> allDocumentSyncModes()
{
    return {DocumentSyncMode::TextOnly, DocumentSyncMode::FileOnly};
}

std::optional<ScreenshotMode> screenshotModeFromRaw(const QString& raw)
{
    for (const ScreenshotMode mode : allScreenshotModes()) {
        // Exact comparison: "rule" gives RuleBased, while "Rule" or " rule" gives none.
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

std::optional<DocumentSyncMode> documentSyncModeFromRaw(const QString& raw)
{
    for (const DocumentSyncMode mode : allDocumentSyncModes()) {
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

void persistScreenshotMode(ScreenshotMode mode)
{
    // The raw value is stored as is, e.g. MlBased stores "ml", which screenshotModeFromRaw reads
    // back.
    Settings::ScreenshotMode.set(rawValue(mode));
}

} // namespace tn
