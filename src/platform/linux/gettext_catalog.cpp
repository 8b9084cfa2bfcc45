/*
 * Reads compiled gettext catalogs. parse checks the magic word in either byte order, the major
 * revision and that both string tables fit in the data, then keeps the data with the table
 * offsets. translate scans the original table for an exact byte match and returns the first form
 * of the matching translation. Each string offset read from a table is checked against the data
 * size before use, with 64-bit sums so they cannot wrap.
 */
#include "platform/linux/gettext_catalog.h"

#include <QFile>
#include <QtEndian>

namespace tn {

namespace {

constexpr quint32 kMagic = 0x950412de;
constexpr quint32 kHeaderBytes = 7 * 4;

// Reads the 32-bit word at the byte offset as little-endian and swaps it for a file of the other
// byte order; callers keep at + 4 within data.
quint32 word(const QByteArray& data, quint32 at, bool swapped)
{
    const quint32 little = qFromLittleEndian<quint32>(data.constData() + at);
    return swapped ? qbswap(little) : little;
}

} // namespace

GettextCatalog::GettextCatalog(QByteArray data, bool swapped, quint32 count, quint32 originals, quint32 translations)
    : data_(std::move(data))
    , swapped_(swapped)
    , count_(count)
    , originals_(originals)
    , translations_(translations)
{
}

std::optional<GettextCatalog> GettextCatalog::parse(QByteArray data)
{
    // Anything shorter cannot hold the header words read below.
    if (data.size() < kHeaderBytes || data.size() > maxFileBytes) {
        return std::nullopt;
    }
    bool swapped = false;
    if (word(data, 0, false) != kMagic) {
        if (word(data, 0, true) != kMagic) {
            return std::nullopt;
        }
        swapped = true;
    }
    // Major revisions other than 0 and 1 may change the layout.
    if ((word(data, 4, swapped) >> 16) > 1) {
        return std::nullopt;
    }
    const quint64 size = quint64(data.size());
    const quint32 count = word(data, 8, swapped);
    const quint32 originals = word(data, 12, swapped);
    const quint32 translations = word(data, 16, swapped);
    // Both tables of (length, offset) pairs lie within the file.
    for (const quint32 table : {originals, translations}) {
        // Each entry is 8 bytes, so count 100 at offset 28 needs 828 bytes. The string offsets
        // inside the entries are checked only when looked up.
        if (quint64(table) + quint64(count) * 8 > size) {
            return std::nullopt;
        }
    }
    return GettextCatalog(std::move(data), swapped, count, originals, translations);
}

std::optional<GettextCatalog> GettextCatalog::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes) {
        return std::nullopt;
    }
    // Reads one byte beyond the limit, so a file that grew after the size check is still refused
    // by parse.
    return parse(file.read(maxFileBytes + 1));
}

GettextCatalog::Entry GettextCatalog::entry(quint32 table, quint32 index) const
{
    const quint32 at = table + index * 8;
    return {word(data_, at, swapped_), word(data_, at + 4, swapped_)};
}

std::optional<QString> GettextCatalog::translate(const QByteArray& msgid) const
{
    const quint64 size = quint64(data_.size());
    // Catalogs are sorted by message, but nothing requires it of a file: look at every entry.
    for (quint32 i = 0; i < count_; ++i) {
        const Entry original = entry(originals_, i);
        if (original.length != quint32(msgid.size()) || quint64(original.offset) + original.length > size
            || QByteArrayView(data_.constData() + original.offset, original.length) != msgid) {
            continue;
        }
        const Entry translation = entry(translations_, i);
        if (quint64(translation.offset) + translation.length > size) {
            return std::nullopt;
        }
        // Plural forms follow the first after a NUL; only the first is wanted.
        QByteArrayView text(data_.constData() + translation.offset, translation.length);
        if (const qsizetype nul = text.indexOf('\0'); nul >= 0) {
            text = text.first(nul);
        }
        if (text.isEmpty()) {
            return std::nullopt;
        }
        return QString::fromUtf8(text);
    }
    return std::nullopt;
}

} // namespace tn
