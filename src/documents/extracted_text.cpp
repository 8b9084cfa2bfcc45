// The text rules of the extractor, apart from its process handling: the extraction worker links only these.
#include "documents/document_text_extractor.h"

#include <QTextBoundaryFinder>

namespace tn {

QString DocumentTextExtractor::normalizeExtractedText(const QString& input, const CancelToken& cancel, bool textWasCut)
{
    static const QString kCutNote = QString::fromUtf8(TruncationSuffix);
    // One pass: CR LF and lone CR become LF, and any run of three or more line feeds becomes two; then
    // the ends are trimmed (trimming first would give the same text).
    QString collapsed(input.size(), Qt::Uninitialized);
    const QChar* in = input.constData();
    QChar* const start = collapsed.data();
    QChar* out = start;
    int lineFeeds = 0;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if ((i & 0xFFFF) == 0 && cancel.isCancelled()) {
            collapsed.truncate(out - start);
            return collapsed;
        }
        QChar c = in[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < input.size() && in[i + 1] == QLatin1Char('\n')) {
                continue; // the LF that follows stands for the pair
            }
            c = QLatin1Char('\n');
        }
        if (c == QLatin1Char('\n')) {
            if (++lineFeeds <= 2) {
                *out++ = c;
            }
        } else {
            lineFeeds = 0;
            *out++ = c;
        }
    }
    collapsed.truncate(out - start);
    collapsed = std::move(collapsed).trimmed();

    // At most maxExtractedLength characters, never cutting one apart.
    const QString whole = textWasCut && !collapsed.isEmpty() ? collapsed + kCutNote : collapsed;
    if (collapsed.size() <= maxExtractedLength) {
        return whole;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, collapsed);
    finder.toStart();
    qsizetype cut = 0;
    for (qint64 n = 0; n < maxExtractedLength; ++n) {
        if ((n & 0xFFFF) == 0 && cancel.isCancelled()) {
            return collapsed.left(cut);
        }
        cut = finder.toNextBoundary();
        if (cut < 0) {
            return whole;
        }
    }
    if (cut >= collapsed.size()) {
        return whole;
    }
    return collapsed.left(cut) + kCutNote;
}

QString DocumentTextExtractor::attributedStringToMarkdown(const AttributedText& text)
{
    QString result;
    for (const AttributedRun& run : text) {
        if (run.text == QLatin1String("\n")) {
            result += run.text;
            continue;
        }
        QString prefix;
        QString suffix;
        if (run.bold) {
            prefix = QStringLiteral("**");
            suffix = QStringLiteral("**");
        }
        if (run.italic) {
            prefix += QLatin1Char('*');
            suffix.prepend(QLatin1Char('*'));
        }
        result += prefix + run.text + suffix;
    }
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result.trimmed();
}

} // namespace tn
