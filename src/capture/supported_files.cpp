/*
 * Classifies paths by extension against two static lower-case sets, documents and images, each
 * built once on first use. supportedExtensions is their union, isSupported goes through kindOf,
 * and filterSupportedURLs keeps the URLs whose path kindOf accepts.
 */
#include "capture/supported_files.h"

#include <QFileInfo>

namespace tn {

const QSet<QString>& SupportedFiles::documentExtensions()
{
    static const QSet<QString> set{QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"),
                                   QStringLiteral("ppt"), QStringLiteral("pptx")};
    return set;
}

const QSet<QString>& SupportedFiles::imageExtensions()
{
    static const QSet<QString> set{
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("webp"), QStringLiteral("bmp"),
        QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("svg"), QStringLiteral("raw"),
        QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("arw"), QStringLiteral("dng"),
        QStringLiteral("ico")};
    return set;
}

const QSet<QString>& SupportedFiles::supportedExtensions()
{
    // Built on its first call from the two sets, which are initialised first by the calls inside
    // this expression.
    static const QSet<QString> set = documentExtensions() + imageExtensions();
    return set;
}

SupportedFiles::Kind SupportedFiles::kindOf(const QString& path)
{
    // The extension after the last dot of the last segment; "archive.tar.PNG" is a PNG, ".png" alone is
    // a name without an extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot == 0 is a hidden name such as ".png" and dot < 0 means no dot; both are unsupported. A
    // trailing dot gives an empty extension, which matches neither set.
    if (dot <= 0) {
        return Kind::Unsupported;
    }
    // Lower-cased, so "Photo.JPG" matches "jpg".
    const QString extension = name.mid(dot + 1).toLower();
    // Documents are checked first; the two sets share no entry, so the order does not change the
    // result.
    if (documentExtensions().contains(extension)) {
        return Kind::Document;
    }
    if (imageExtensions().contains(extension)) {
        return Kind::Image;
    }
    return Kind::Unsupported;
}

QList<QUrl> filterSupportedURLs(const QList<QUrl>& urls)
{
    QList<QUrl> out;
    for (const QUrl& url : urls) {
        // Only the URL's path is examined, so a query or fragment never affects the extension.
        if (SupportedFiles::isSupported(url.path())) {
            out.append(url);
        }
    }
    return out;
}

} // namespace tn
