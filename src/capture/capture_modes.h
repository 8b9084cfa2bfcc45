#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tn {

// Which screenshot trigger runs.
enum class ScreenshotMode { RuleBased, MlBased, ContentAware };
// How documents are sent.
enum class DocumentSyncMode { TextOnly, FileOnly };

// Stored raw values: "rule", "ml", "content_aware"; "textOnly", "fileOnly".
QString rawValue(ScreenshotMode mode);
QString rawValue(DocumentSyncMode mode);

// The case whose raw value the text is, exactly (no case folding); none for any other text.
std::optional<ScreenshotMode> screenshotModeFromRaw(const QString& raw);
std::optional<DocumentSyncMode> documentSyncModeFromRaw(const QString& raw);

// Every case, in declaration order.
QList<ScreenshotMode> allScreenshotModes();
QList<DocumentSyncMode> allDocumentSyncModes();

// Stores the mode's raw value under "Tarnovelle.screenshotMode".
void persistScreenshotMode(ScreenshotMode mode);

} // namespace tn
