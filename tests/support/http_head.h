#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace tn::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The value of the first header of that name, in any letter case.
inline std::optional<QByteArray> headerValue(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// An HTTP/1.1 request head as the fakes read it: the request line and the headers in the order sent,
// names as sent, values without their leading blanks but with their trailing ones (tests look at exactly
// what was sent).
struct RequestHead {
    QByteArray requestLine; // "GET /x HTTP/1.1"
    QByteArray method;
    QByteArray target;
    HeaderList headers;
};

// The head before the blank line (which is not part of `head`); none when the request line is not
// three words.
inline std::optional<RequestHead> parseRequestHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    RequestHead out;
    out.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> words = out.requestLine.split(' ');
    if (words.size() != 3) {
        return std::nullopt;
    }
    out.method = words[0];
    out.target = words[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        QByteArray value = line.mid(colon + 1);
        while (value.startsWith(' ') || value.startsWith('\t')) {
            value.remove(0, 1);
        }
        out.headers.append({line.left(colon).trimmed(), value});
    }
    return out;
}

} // namespace tn::test
