#include "cloud/storage_url_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace tn::StorageUrlText {

QString encodedKeyPath(const QString& key)
{
    QStringList segments = key.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        if (segment == QLatin1String(".")) {
            segment = QStringLiteral("%2E");
        } else if (segment == QLatin1String("..")) {
            segment = QStringLiteral("%2E%2E");
        } else {
            segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
        }
    }
    return segments.join(QLatin1Char('/'));
}

QString redactedUrl(const QString& url)
{
    const qsizetype cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut < 0) {
        return url;
    }
    return url.left(cut) + QStringLiteral("?<redacted>");
}

QString redactUrlQueries(const QString& text)
{
    // scheme "://" (slashes possibly JSON-escaped), then up to the query; the query runs to a blank, a
    // quote, or the end of the text.
    static const QRegularExpression pattern(
        QStringLiteral(R"RX((https?:(?:\\?/){2}[^\s"?#]*)[?#][^\s"]*)RX"), QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(pattern, QStringLiteral("\\1?<redacted>"));
    return out;
}

} // namespace tn::StorageUrlText
