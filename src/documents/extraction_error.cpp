/*
 * Gives each extraction error kind its localized text and converts it to and from AppError. The
 * extension is carried only for UnsupportedFormat, in the debug description.
 */
#include "documents/extraction_error.h"

#include "core/localize.h"

namespace tn {

QString ExtractionError::description() const
{
    switch (kind_) {
    case UnsupportedFormat:
        return L("不支持的文档格式：") + extension_;
    case InvalidPDF:
        return L("无法读取 PDF");
    case ZipExtractionFailed:
        return L("Office 文档解压失败");
    case Timeout:
        return L("文档提取超时");
    }
    // Reached only for a kind value that none of the cases names.
    return {};
}

AppError ExtractionError::toAppError() const
{
    return AppError::make(QString::fromLatin1(Domain), kind_, description(),
                          kind_ == UnsupportedFormat ? extension_ : QString());
}

std::optional<ExtractionError> ExtractionError::from(const AppError& error)
{
    // Any other domain, or a code outside UnsupportedFormat to Timeout, is not an extraction
    // error.
    if (error.domain != QLatin1String(Domain) || error.code < UnsupportedFormat || error.code > Timeout) {
        return std::nullopt;
    }
    const auto kind = static_cast<Kind>(error.code);
    return ExtractionError(kind, kind == UnsupportedFormat ? error.debugDescription : QString());
}

} // namespace tn
