#include "capture/clipboard/object_head_check.h"

#include "core/app_logger.h"

namespace tn {

std::optional<qint64> parseContentLength(const QByteArray& value)
{
    qsizetype start = (value.startsWith('+') || value.startsWith('-')) ? 1 : 0;
    if (value.size() == start) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

HeadCheckLine headCheckLine(int status, const std::optional<QByteArray>& contentLength, const QByteArray& etag,
                            qint64 expectedSize)
{
    QByteArray tag = etag;
    while (tag.startsWith('"')) {
        tag.remove(0, 1);
    }
    while (tag.endsWith('"')) {
        tag.chop(1);
    }
    const QString etagText = QString::fromUtf8(tag);
    if (status == 200 || status == 204) {
        const std::optional<qint64> length = contentLength ? parseContentLength(*contentLength) : std::nullopt;
        if (length && *length == expectedSize) {
            return {AppLogger::Info, QStringLiteral("HEAD 对象校验通过：size=%1 ETag=%2").arg(expectedSize).arg(etagText)};
        }
        return {AppLogger::Info, QStringLiteral("HEAD 对象可访问：status=%1 Content-Length=%2 ETag=%3")
                                     .arg(status)
                                     .arg(contentLength ? QString::fromUtf8(*contentLength) : QStringLiteral("nil"), etagText)};
    }
    if (status == 403) {
        return {AppLogger::Warn, QStringLiteral("HEAD 对象返回 403（桶可能非公开读），跳过校验")};
    }
    return {AppLogger::Warn, QStringLiteral("HEAD 对象返回异常：status=%1").arg(status)};
}

} // namespace tn
