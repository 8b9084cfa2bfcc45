#include "capture/clipboard/pasteboard_reading.h"

#include "platform/pasteboard.h"
#include "platform/uri_list.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

namespace tn {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");
const QString kText = QStringLiteral("text/plain");
const QString kSecretHint = QStringLiteral("x-kde-passwordManagerHint");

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

// The file: URLs offered, in order ("text/uri-list" first, else "x-special/gnome-copied-files").
QList<QUrl> offeredFileURLs(PasteboardContent& content, const QStringList& formats)
{
    QList<QUrl> urls;
    QByteArray bytes;
    // A list longer than the limit is read in part: only its first file is taken anyway.
    if (formats.contains(kUriList)) {
        if (content.fetch(kUriList, kMaxReadTextBytes, bytes) != PasteboardContent::Fetch::Failed) {
            urls = parseUriList(bytes);
        }
    } else if (formats.contains(kGnomeCopiedFiles)) {
        // "copy" or "cut", then one URL per line.
        if (content.fetch(kGnomeCopiedFiles, kMaxReadTextBytes, bytes) != PasteboardContent::Fetch::Failed) {
            if (const qsizetype firstBreak = bytes.indexOf('\n'); firstBreak >= 0) {
                urls = parseUriList(bytes.mid(firstBreak + 1));
            }
        }
    }
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (url.scheme() == QLatin1String("file")) {
            files.append(url);
        }
    }
    return files;
}

} // namespace

bool isMarkedSecret(PasteboardContent& content)
{
    if (!content.formats().contains(kSecretHint)) {
        return false;
    }
    // A hint that cannot be read counts as set: the copy may be a password all the same.
    QByteArray hint;
    return content.fetch(kSecretHint, 64, hint) != PasteboardContent::Fetch::Data || hint.trimmed() == "secret";
}

ClipboardItem readClipboardItem(PasteboardContent& content)
{
    using Fetch = PasteboardContent::Fetch;
    ClipboardItem item;
    const QStringList formats = content.formats();
    const QList<QUrl> files = offeredFileURLs(content, formats);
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
    QString imageType;
    if (formats.contains(kPng)) {
        imageType = kPng;
    } else if (formats.contains(kTiff)) {
        imageType = kTiff;
    } else {
        imageType = decodableImageType(formats);
    }
    if (!imageType.isEmpty()) {
        QByteArray bytes;
        const Fetch fetched = content.fetch(imageType, kMaxSentImageBytes, bytes);
        if (fetched == Fetch::TooLarge) {
            item.limit = ClipboardItem::Limit::ImageTooLarge;
        } else if (fetched == Fetch::Data && !bytes.isEmpty()) {
            item.kind = ClipboardItem::Kind::Image;
            item.imageBytes = bytes;
            item.imageType = imageType;
            item.png = decodedAsPng(bytes, imageType).value_or(QByteArray());
        }
        return item;
    }
    if (formats.contains(kText)) {
        QByteArray bytes;
        const Fetch fetched = content.fetch(kText, kMaxReadTextBytes, bytes);
        if (fetched == Fetch::Failed) {
            return item;
        }
        item.text = QString::fromUtf8(bytes);
        if (fetched == Fetch::TooLarge) {
            item.limit = ClipboardItem::Limit::TextCut;
        }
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

std::optional<QByteArray> decodedAsPng(const QByteArray& bytes, const QString& type)
{
    const QList<QByteArray> decoders = QImageReader::imageFormatsForMimeType(type.toLatin1());
    if (bytes.isEmpty() || decoders.isEmpty()) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Decoded as the type offered, never as whatever the bytes look like. QImageReader refuses an image
    // whose decoded form would exceed its allocation limit (256 MB unless set otherwise), so a small file
    // that claims a huge picture costs nothing.
    QImageReader reader(&buffer, decoders.first());
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    if (type == kPng) {
        return bytes;
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG") || png.isEmpty()) {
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
