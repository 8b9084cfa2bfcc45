#include "documents/pdf_text_reader.h"

#include "documents/extraction_error.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

namespace tn {

namespace {

const QString kPageSeparator = QStringLiteral("\n\n---\n\n");

// poppler reports every oddity of a damaged file on standard error; the extractor's caller reports
// failures itself.
void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

QString unifyLineEnds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

Result<QString> PdfTextReader::read(const QString& path, const CancelToken& cancel, qint64 maxChars, bool* limitReached)
{
    silencePoppler();
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_file(QFile::encodeName(path).toStdString()));
    if (!document) {
        return ExtractionError::invalidPDF().toAppError();
    }
    if (document->is_locked()) {
        return QString();
    }
    QStringList pages;
    qint64 gathered = 0;
    const int count = document->pages();
    for (int index = 0; index < count; ++index) {
        if (gathered >= maxChars) {
            if (limitReached) {
                *limitReached = true;
            }
            break;
        }
        if (cancel.isCancelled()) {
            return AppError::make(QStringLiteral("PdfTextReader"), 1, QStringLiteral("cancelled"));
        }
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            continue;
        }
        const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        QString text = unifyLineEnds(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))).trimmed();
        if (!text.isEmpty() && !pages.isEmpty()) {
            gathered += kPageSeparator.size();
        }
        if (text.size() > maxChars - gathered) {
            text.truncate(static_cast<qsizetype>(maxChars - gathered));
            if (limitReached) {
                *limitReached = true;
            }
        }
        if (!text.isEmpty()) {
            gathered += text.size();
            pages << text;
        }
    }
    return pages.join(kPageSeparator);
}

} // namespace tn
