#pragma once

#include <QString>

namespace tn {

// Which screenshot trigger runs.
enum class ScreenshotMode { RuleBased, MlBased, ContentAware };
// How documents are sent.
enum class DocumentSyncMode { TextOnly, FileOnly };

// Stored raw values: "rule", "ml", "content_aware"; "textOnly", "fileOnly".
QString rawValue(ScreenshotMode mode);
QString rawValue(DocumentSyncMode mode);

// Stores the mode's raw value under "Tarnovelle.screenshotMode".
void persistScreenshotMode(ScreenshotMode mode);

} // namespace tn
