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
        break;
    }
    return QStringLiteral("content_aware");
}

QString rawValue(DocumentSyncMode mode)
{
    return mode == DocumentSyncMode::FileOnly ? QStringLiteral("fileOnly") : QStringLiteral("textOnly");
}

void persistScreenshotMode(ScreenshotMode mode)
{
    Settings::ScreenshotMode.set(rawValue(mode));
}

} // namespace tn
