#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QMimeData;

namespace tn {

// What one pasteboard content turns into, decided once per change: a file before an image before a
// text, as the content's offered types say.
//
// - File: the content offers file URLs ("text/uri-list" or "x-special/gnome-copied-files" with at least
//   one file: URL). The first URL that is a local regular file is taken; when none is, nothing is sent.
//   Other URLs (a link copied in a browser) do not make a file: such content is read as text.
// - Image: "image/png" as offered, else "image/tiff", else another image type that can be decoded
//   (BMP, JPEG, GIF, …); all but PNG are converted to PNG before they are sent.
// - Text: a non-empty plain text in any of its X11 forms.
//
// Reading another application's clipboard blocks until it answers, so only what the decision needs is
// read.
struct ClipboardItem {
    enum class Kind { None, File, Image, Text };
    Kind kind = Kind::None;
    QUrl fileURL;
    QByteArray imageBytes;
    QString imageType; // the MIME type imageBytes are in
    QString text;

    // "file:" + the URL; "png:"/"tiff:"/"image:" + byte count + ":" + hash of the bytes; "text:" + hash
    // of the text. None for Kind::None.
    std::optional<QString> fingerprint() const;
};

ClipboardItem readClipboardItem(const QMimeData& data);

// A password manager marked the content as secret ("x-kde-passwordManagerHint" = "secret").
bool isMarkedSecret(const QMimeData& data);

// The file: URLs offered, in order ("text/uri-list" first, else "x-special/gnome-copied-files").
QList<QUrl> offeredFileURLs(const QMimeData& data);

// The item's image as PNG bytes: PNG as it is, other types decoded and encoded as PNG; none when the
// bytes cannot be decoded.
std::optional<QByteArray> pngBytes(const ClipboardItem& item);

// "text:" + the text's hash: the fingerprint of a text content, also recorded by the phone-text write.
QString textFingerprint(const QString& text);
// 64 bits of the SHA-256 of the bytes, in signed decimal: collisions are out of reach in practice.
QString contentHash(const QByteArray& bytes);

} // namespace tn
