/*
 * Extracts a PDF's text page by page with poppler, joining non-empty pages with a rule separator
 * and stopping once maxChars characters (separators included) are gathered. read loads a file, and
 * prepare loads a small built-in document once and keeps it open. Both go through readDocument
 * after silencing poppler's error output.
 */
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
    // call_once makes the handler install happen once, whichever thread gets here first.
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

QString unifyLineEnds(QString text)
{
    // "\r\n" goes first, or it would become two line feeds.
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
    return readDocument(document.get(), cancel, maxChars, limitReached);
}

void PdfTextReader::prepare()
{
    silencePoppler();
    // A one-page document with a line of text (its cross-reference table at the objects' offsets), kept
    // open: poppler's global state lives as long as a document does, and reads from these bytes.
    static const char kPdf[] =
        "%PDF-1.4\n"
        "1 0 obj\n"
        "<< /Type /Catalog /Pages 2 0 R >>\n"
        "endobj\n"
        "2 0 obj\n"
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
        "endobj\n"
        "3 0 obj\n"
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>\n"
        "endobj\n"
        "4 0 obj\n"
        "<< /Length 36 >>\n"
        "stream\n"
        "BT /F1 12 Tf 40 800 Td (ready) Tj ET\n"
        "endstream\n"
        "endobj\n"
        "5 0 obj\n"
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n"
        "endobj\n"
        "xref\n"
        "0 6\n"
        "0000000000 65535 f \n"
        "0000000009 00000 n \n"
        "0000000058 00000 n \n"
        "0000000115 00000 n \n"
        "0000000241 00000 n \n"
        "0000000327 00000 n \n"
        "trailer\n"
        "<< /Size 6 /Root 1 0 R >>\n"
        "startxref\n"
        "397\n"
        "%%EOF\n";
    // Static, so a second call returns at once and the document stays open until exit.
    static std::unique_ptr<poppler::document> kept;
    if (kept) {
        return;
    }
    // sizeof counts the closing NUL, which is not part of the PDF.
    kept.reset(poppler::document::load_from_raw_data(kPdf, static_cast<int>(sizeof kPdf - 1)));
    if (kept) {
        (void)readDocument(kept.get(), {}, std::numeric_limits<qint64>::max(), nullptr);
    }
}

Result<QString> PdfTextReader::readDocument(poppler::document* document, const CancelToken& cancel, qint64 maxChars,
                                            bool* limitReached)
{
    if (!document) {
        // A document poppler could not load is an invalid PDF.
        return ExtractionError::invalidPDF().toAppError();
    }
    if (document->is_locked()) {
        // A password-locked document yields empty text, not an error.
        return QString();
    }
    QStringList pages;
    qint64 gathered = 0;
    const int count = document->pages();
    for (int index = 0; index < count; ++index) {
        // Checked before each page, so limitReached is set only when pages remain unread.
        if (gathered >= maxChars) {
            if (limitReached) {
                *limitReached = true;
            }
            break;
        }
        if (cancel.isCancelled()) {
            // Cancellation is checked between pages.
            return AppError::make(QStringLiteral("PdfTextReader"), 1, QStringLiteral("cancelled"));
        }
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            continue;
        }
        const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        QString text = unifyLineEnds(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))).trimmed();
        // A separator is counted only when text joins an earlier page, and empty pages are never
        // added, so separators never double.
        if (!text.isEmpty() && !pages.isEmpty()) {
            gathered += kPageSeparator.size();
        }
        // Example: maxChars 100, gathered 90, plus a separator of 7 gives 97, so a 10-character
        // page is cut to 3 and limitReached is set.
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
