#pragma once

#include "core/app_error.h"
#include "documents/cancel_token.h"

#include <QString>

namespace tn {

// The text layer of a PDF through poppler: page texts in reading order, each trimmed, empty pages
// skipped, joined by a horizontal rule. A file poppler cannot open is invalidPDF. A password-locked
// document reads as empty rather than as an error.
class PdfTextReader {
public:
    static Result<QString> read(const QString& path, const CancelToken& cancel = {});
};

} // namespace tn
