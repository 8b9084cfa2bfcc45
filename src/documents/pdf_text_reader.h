#pragma once

#include "core/app_error.h"
#include "documents/cancel_token.h"

#include <QString>

#include <limits>

namespace poppler {
class document;
}

namespace tn {

// The text layer of a PDF through poppler: page texts in reading order, each trimmed, empty pages
// skipped, joined by a horizontal rule. A file poppler cannot open is invalidPDF. A password-locked
// document reads as empty rather than as an error. Reading stops once maxChars characters are in;
// limitReached then says so.
class PdfTextReader {
public:
    static Result<QString> read(const QString& path, const CancelToken& cancel = {},
                                qint64 maxChars = std::numeric_limits<qint64>::max(), bool* limitReached = nullptr);
    // Builds poppler's global state ahead of the first document (the extraction worker does it while it
    // waits for its document) and keeps it for the life of the process.
    static void prepare();

private:
    static Result<QString> readDocument(poppler::document* document, const CancelToken& cancel, qint64 maxChars,
                                        bool* limitReached);
};

} // namespace tn
