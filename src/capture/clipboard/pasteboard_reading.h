#pragma once

#include "capture/text_limits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tn {

class PasteboardContent;

// What one pasteboard content turns into, decided once per change: a file before an image before a
// text, as the content's offered types say.
//
// - File: the content offers file URLs ("text/uri-list" or "x-special/gnome-copied-files" with at least
//   one file: URL). The first URL that is a local regular file is taken; when none is, nothing is sent.
//   Other URLs (a link copied in a browser) do not make a file: such content is read as text.
// - Image: "image/png" as offered, else "image/tiff", else another image type that can be decoded
//   (BMP, JPEG, GIF, …). The bytes must decode as the offered type (within Qt's allocation limit for
//   decoded images); all but PNG are converted to PNG before they are sent. An image over
//   kMaxSentImageBytes is not read at all.
// - Text: a non-empty plain text in any of its X11 forms; of a longer text only the first
//   kMaxReadTextBytes are read.
//
// Reading another application's clipboard waits until it answers, so only what the decision needs is
// read, and all of it away from the main thread (decoding included).
struct ClipboardItem {
    enum class Kind { None, File, Image, Text };
    // What the size limits did to the reading.
    enum class Limit { None, TextCut, ImageTooLarge };

    Kind kind = Kind::None;
    QUrl fileURL;
    QByteArray imageBytes;
    QString imageType; // the MIME type imageBytes are in
    // The image to send as PNG; empty when imageBytes do not decode as imageType.
    QByteArray png;
    QString text;
    Limit limit = Limit::None;

    // "file:" + the URL; "png:"/"tiff:"/"image:" + byte count + ":" + hash of the bytes; "text:" + hash
    // of the text. None for Kind::None.
    std::optional<QString> fingerprint() const;
};

ClipboardItem readClipboardItem(PasteboardContent& content);

// A password manager marked the content as secret ("x-kde-passwordManagerHint" = "secret", or a hint
// offered that cannot be read).
bool isMarkedSecret(PasteboardContent& content);

// The bytes as PNG when they decode as the image type: PNG bytes as they are, other types converted;
// none otherwise.
std::optional<QByteArray> decodedAsPng(const QByteArray& bytes, const QString& type);

// "text:" + the text's hash: the fingerprint of a text content, also recorded by the phone-text write.
QString textFingerprint(const QString& text);
// 64 bits of the SHA-256 of the bytes, in signed decimal: collisions are out of reach in practice.
QString contentHash(const QByteArray& bytes);

} // namespace tn
