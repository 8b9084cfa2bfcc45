#pragma once

#include <QString>

#include <optional>

namespace tn {

// The kinds of document the extractor reads. The extractor refuses any other before a worker sees it,
// and the worker chooses its reader by it.
enum class DocumentKind { PDF, DOC, DOCX, PPTX };

// The kind a lower-cased extension names; none for any other ("ppt" included).
inline std::optional<DocumentKind> documentKind(const QString& extension)
{
    if (extension == QLatin1String("pdf")) {
        return DocumentKind::PDF;
    }
    if (extension == QLatin1String("doc")) {
        return DocumentKind::DOC;
    }
    if (extension == QLatin1String("docx")) {
        return DocumentKind::DOCX;
    }
    if (extension == QLatin1String("pptx")) {
        return DocumentKind::PPTX;
    }
    return std::nullopt;
}

} // namespace tn
