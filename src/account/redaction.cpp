/*
 * Masks credentials in text bound for logs: header values by header name, string members whose
 * names end in "token" by pattern, and URL queries as a whole. The three functions share no state
 * except the one compiled regular expression.
 */
#include "account/redaction.h"

#include <QRegularExpression>

namespace tn::Redaction {

QString headerValue(const QByteArray& name, const QString& value)
{
    // Header names are compared lowercased, so "Authorization" and "AUTHORIZATION" are both
    // masked.
    const QByteArray lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization") {
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        // "Bearer abc" has its space at 6 and gives "Bearer ***". A value with no space, or one
        // starting with a space, gives plain "***".
        return space > 0 ? value.left(space) + QStringLiteral(" ***") : QStringLiteral("***");
    }
    if (lower == "cookie" || lower == "set-cookie") {
        return QStringLiteral("***");
    }
    return value;
}

QString tokenFields(const QString& text)
{
    // "<name>" : "<value>" where name ends in token (any case, snake or camel), value a JSON string.
    static const QRegularExpression pattern(
        QStringLiteral(R"RX(("(?:[A-Za-z0-9]*_)?[A-Za-z0-9]*[Tt]oken"\s*:\s*)"((?:[^"\\]|\\.)*)")RX"));
    QString out;
    qsizetype last = 0;
    // Rebuilds the text by copying each unmatched span, then the match with its value replaced.
    // Capture 1 keeps the name, colon and spacing. Capture 2 is the raw, still-escaped value, so
    // escapes count in the length: "\"access_token\": \"abcd\"" becomes "\"access_token\":
    // \"***(len=4)\"".
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += m.captured(1) + QStringLiteral("\"***(len=%1)\"").arg(m.capturedLength(2));
        last = m.capturedEnd();
    }
    // Copies the tail after the last match. With no match at all, the output equals the input.
    out += text.mid(last);
    return out;
}

QString urlWithoutQuery(const QUrl& url)
{
    QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded);
    // The marker is added only when there was a query, so a log shows that one was removed. A
    // fragment is dropped without a marker.
    if (url.hasQuery()) {
        text += QStringLiteral("?***");
    }
    return text;
}

} // namespace tn::Redaction
