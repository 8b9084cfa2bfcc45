#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tn {

// The most UTF-8 text sent anywhere: copied or selected text and document Markdown.
inline constexpr qsizetype kMaxSentTextBytes = 204800;
// The most bytes of a copied or selected text that are read from another application: a little over the
// cut above, so that every character that begins inside the cut arrives whole.
inline constexpr qint64 kMaxReadTextBytes = kMaxSentTextBytes + 4;
// The largest text sent over the LAN as one text message; longer texts go as a file.
inline constexpr qsizetype kLanTextMaxBytes = 8192;
// The largest image sent from the clipboard or the screenshot folder: a larger copied image is not read,
// a larger screenshot file is skipped.
inline constexpr qint64 kMaxSentImageMiB = 64;
inline constexpr qint64 kMaxSentImageBytes = kMaxSentImageMiB * 1024 * 1024;

// The size of the text in UTF-8 bytes.
qsizetype utf8Size(const QString& text);

// The longest prefix of whole Unicode scalar values whose UTF-8 form has at most maxBytes bytes; the text
// itself when it fits. A cut never splits a scalar but may fall inside a user-visible character (between
// a letter and its combining mark); a cut result has between maxBytes − 3 and maxBytes bytes.
QString truncateUTF8(const QString& text, qsizetype maxBytes);

// The text as UTF-8 without loss; none when it holds an unpaired surrogate.
std::optional<QByteArray> encodeUtf8Strict(const QString& text);

} // namespace tn
