/*
 * Measures and cuts text by its UTF-8 size by walking Unicode scalars through scalarAt. It also
 * offers a strict encoder that refuses unpaired surrogates instead of replacing them.
 */
#include "capture/text_limits.h"

#include <QStringEncoder>

#include <utility>

namespace tn {

namespace {

int scalarUtf8Length(char32_t c)
{
    // These are the UTF-8 length boundaries: 'a' takes 1 byte, 'é' (U+00E9) 2, '中' (U+4E2D) 3, and
    // any scalar above U+FFFF 4.
    if (c < 0x80) {
        return 1;
    }
    if (c < 0x800) {
        return 2;
    }
    if (c < 0x10000) {
        return 3;
    }
    return 4;
}

// The scalar at i and how many UTF-16 units it takes; an unpaired surrogate counts as U+FFFD, as the
// UTF-8 encoder writes it.
std::pair<char32_t, int> scalarAt(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    }
    // An unpaired surrogate is measured as U+FFFD, which takes 3 bytes.
    return {c.isSurrogate() ? char32_t(QChar::ReplacementCharacter) : char32_t(c.unicode()), 1};
}

} // namespace

qsizetype utf8Size(const QString& text)
{
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [scalar, units] = scalarAt(text, i);
        size += scalarUtf8Length(scalar);
        i += units;
    }
    return size;
}

QString truncateUTF8(const QString& text, qsizetype maxBytes)
{
    qsizetype total = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [scalar, units] = scalarAt(text, i);
        total += scalarUtf8Length(scalar);
        // Example with maxBytes 4 on "a中中": 'a' makes 1, the first 中 makes 4, and the second makes
        // 7 > 4, so "a中" is returned. Cutting at i keeps surrogate pairs whole.
        if (total > maxBytes) {
            return text.left(i);
        }
        i += units;
    }
    return text;
}

std::optional<QByteArray> encodeUtf8Strict(const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    // The encoder is stateless, and hasError reports an unpaired surrogate, so the output is
    // refused instead of carrying a replacement character.
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace tn
