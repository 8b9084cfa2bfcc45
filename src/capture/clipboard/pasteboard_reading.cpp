#include "capture/clipboard/pasteboard_reading.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QtEndian>

namespace tn {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");

QList<QUrl> parseUriLines(const QByteArray& bytes, bool skipFirstLine)
{
    QList<QUrl> urls;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = skipFirstLine ? 1 : 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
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

bool isLocalRegularFile(const QUrl& url)
{
    if (!url.isLocalFile()) {
        return false;
    }
    const QFileInfo info(url.toLocalFile());
    return info.isFile();
}

// The first offered image type that this build can decode, other than PNG and TIFF.
QString decodableImageType(const QStringList& formats)
{
    const QList<QByteArray> supported = QImageReader::supportedMimeTypes();
    for (const QString& format : formats) {
        if (format.startsWith(QLatin1String("image/")) && supported.contains(format.toLatin1())) {
            return format;
        }
    }
    return {};
}

} // namespace

QList<QUrl> offeredFileURLs(const QMimeData& data)
{
    QList<QUrl> urls;
    if (data.hasFormat(kUriList)) {
        urls = parseUriLines(data.data(kUriList), false);
    } else if (data.hasFormat(kGnomeCopiedFiles)) {
        // "copy" or "cut", then one URL per line.
        urls = parseUriLines(data.data(kGnomeCopiedFiles), true);
    }
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (url.scheme() == QLatin1String("file")) {
            files.append(url);
        }
    }
    return files;
}

bool isMarkedSecret(const QMimeData& data)
{
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    return data.hasFormat(hint) && data.data(hint).trimmed() == "secret";
}

ClipboardItem readClipboardItem(const QMimeData& data)
{
    ClipboardItem item;
    const QList<QUrl> files = offeredFileURLs(data);
    if (!files.isEmpty()) {
        for (const QUrl& url : files) {
            if (isLocalRegularFile(url)) {
                item.kind = ClipboardItem::Kind::File;
                item.fileURL = url;
                break;
            }
        }
        return item;
    }
    const QStringList formats = data.formats();
    QString imageType;
    if (formats.contains(kPng)) {
        imageType = kPng;
    } else if (formats.contains(kTiff)) {
        imageType = kTiff;
    } else {
        imageType = decodableImageType(formats);
    }
    if (!imageType.isEmpty()) {
        item.imageBytes = data.data(imageType);
        if (!item.imageBytes.isEmpty()) {
            item.kind = ClipboardItem::Kind::Image;
            item.imageType = imageType;
        }
        return item;
    }
    if (data.hasText()) {
        item.text = data.text();
        if (!item.text.isEmpty()) {
            item.kind = ClipboardItem::Kind::Text;
        }
    }
    return item;
}

std::optional<QString> ClipboardItem::fingerprint() const
{
    switch (kind) {
    case Kind::None:
        break;
    case Kind::File:
        return QStringLiteral("file:") + fileURL.toString();
    case Kind::Image: {
        const QString prefix = imageType == kPng ? QStringLiteral("png") : imageType == kTiff ? QStringLiteral("tiff") : QStringLiteral("image");
        return QStringLiteral("%1:%2:%3").arg(prefix).arg(imageBytes.size()).arg(contentHash(imageBytes));
    }
    case Kind::Text:
        return textFingerprint(text);
    }
    return std::nullopt;
}

std::optional<QByteArray> pngBytes(const ClipboardItem& item)
{
    if (item.kind != ClipboardItem::Kind::Image || item.imageBytes.isEmpty()) {
        return std::nullopt;
    }
    if (item.imageType == kPng) {
        return item.imageBytes;
    }
    const QImage image = QImage::fromData(item.imageBytes);
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) {
        return std::nullopt;
    }
    return png;
}

QString contentHash(const QByteArray& bytes)
{
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return QString::number(qFromBigEndian<qint64>(digest.constData()));
}

QString textFingerprint(const QString& text)
{
    return QStringLiteral("text:") + contentHash(text.toUtf8());
}

} // namespace tn
