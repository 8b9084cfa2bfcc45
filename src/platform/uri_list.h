#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

namespace tn {

// The URLs of a text/uri-list, in order: one per line (LF or CRLF), blank lines and "#" comments skipped;
// a line that is no valid URL is left out.
inline QList<QUrl> parseUriList(const QByteArray& bytes)
{
    QList<QUrl> urls;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid()) {
            urls.append(url);
        }
    }
    return urls;
}

} // namespace tn
