#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

namespace tn {

// The file types that are sent to the phone: 5 documents, sent as their Markdown text, and 17 images,
// sent as files. Extensions are compared lower-cased; a file without an extension is not supported.
struct SupportedFiles {
    static const QSet<QString>& documentExtensions(); // pdf doc docx ppt pptx
    static const QSet<QString>& imageExtensions();    // png jpg jpeg gif heic heif webp bmp tiff tif svg raw cr2 nef arw dng ico
    static const QSet<QString>& supportedExtensions(); // both (22)

    enum class Kind { Document, Image, Unsupported };
    // By the lower-cased extension of the path's last segment.
    static Kind kindOf(const QString& path);
    static bool isSupported(const QString& path) { return kindOf(path) != Kind::Unsupported; }
};

// The URLs whose lower-cased path extension is supported, in the given order, duplicates kept.
QList<QUrl> filterSupportedURLs(const QList<QUrl>& urls);

} // namespace tn
