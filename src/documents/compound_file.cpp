/*
 * Parses a compound file held whole in memory and reads named streams out of it. The constructor
 * checks the header, gathers the FAT from the header's slots and the DIFAT sectors, and loads the
 * directory entries and the mini FAT. It then reads the root entry's mini stream; any
 * inconsistency throws BinaryFormatError. Afterwards rootStream() only reads. It finds an entry
 * among the root's children and copies its bytes out through readChain() (FAT, regular sectors) or
 * readMiniChain() (mini FAT, 64-byte pieces of the mini stream). chain() walks both tables and is
 * where loops and out-of-range links are caught.
 */
#include "documents/compound_file.h"

#include <algorithm>

namespace tn {

namespace {

constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kEntrySize = 128;

const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

} // namespace

bool CompoundFile::hasSignature(const QByteArray& file)
{
    // Requiring 512 bytes keeps every header field the constructor reads, the last DIFAT slot
    // ending at byte 512, inside the data.
    return file.size() >= 512 && std::equal(kSignature, kSignature + 8, reinterpret_cast<const unsigned char*>(file.constData()));
}

CompoundFile::CompoundFile(QByteArray file)
    : file_(std::move(file))
    , view_(file_)
{
    if (!hasSignature(file_)) {
        throw BinaryFormatError("not a compound file");
    }
    const uint16_t major = view_.u16(0x1A);
    const uint16_t sectorShift = view_.u16(0x1E);
    const uint16_t miniShift = view_.u16(0x20);
    // Only sector shifts 9 and 12 (512- or 4096-byte sectors) and mini shift 6 (64-byte mini
    // sectors) are accepted.
    if (view_.u16(0x1C) != 0xFFFE || (sectorShift != 9 && sectorShift != 12) || miniShift != 6) {
        throw BinaryFormatError("unsupported compound file header");
    }
    // Any major version other than 4 is handled as version 3, whose entry sizes are masked to 32
    // bits below.
    version3_ = major != 4;
    sectorSize_ = 1u << sectorShift;
    miniCutoff_ = view_.u32(0x38);
    // Sector n starts at (n + 1) * sectorSize; a short last sector is read padded with zeros.
    sectorCount_ = (view_.size() + sectorSize_ - 1) / sectorSize_ - 1;

    const uint32_t fatSectorCount = view_.u32(0x2C);
    const uint32_t firstDirSector = view_.u32(0x30);
    const uint32_t firstMiniFatSector = view_.u32(0x3C);
    const uint32_t miniFatSectorCount = view_.u32(0x40);
    uint32_t difatSector = view_.u32(0x44);
    const uint32_t difatSectorCount = view_.u32(0x48);
    // No count can exceed the file's sector count, and rejecting larger ones bounds the loops
    // below.
    if (fatSectorCount > sectorCount_ || difatSectorCount > sectorCount_ || miniFatSectorCount > sectorCount_) {
        throw BinaryFormatError("compound file header counts exceed the file");
    }

    // The FAT's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
    std::vector<uint32_t> fatSectors;
    // Header slots holding values above kMaxRegularSector are skipped and not counted.
    for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatSectorCount; ++i) {
        const uint32_t s = view_.u32(0x4C + 4 * i);
        if (s <= kMaxRegularSector) {
            fatSectors.push_back(s);
        }
    }
    std::vector<bool> seenDifat(sectorCount_, false);
    // Each DIFAT sector holds sectorSize/4 - 1 FAT sector numbers, with the next DIFAT sector in
    // its last 4 bytes: 127 numbers with 512-byte sectors.
    const size_t perDifat = sectorSize_ / 4 - 1;
    for (uint32_t n = 0; n < difatSectorCount && fatSectors.size() < fatSectorCount; ++n) {
        // A DIFAT sector met twice means the chain loops.
        if (difatSector >= sectorCount_ || seenDifat[difatSector]) {
            throw BinaryFormatError("broken DIFAT chain");
        }
        seenDifat[difatSector] = true;
        const QByteArray bytes = sectorBytes(difatSector);
        const BinaryView sector(bytes);
        for (size_t i = 0; i < perDifat && fatSectors.size() < fatSectorCount; ++i) {
            const uint32_t s = sector.u32(4 * i);
            if (s <= kMaxRegularSector) {
                fatSectors.push_back(s);
            }
        }
        difatSector = sector.u32(4 * perDifat);
    }
    // Each FAT sector adds sectorSize/4 links, indexed by sector number: 3 FAT sectors of 512
    // bytes give fat_ 384 entries.
    fat_.reserve(fatSectors.size() * (sectorSize_ / 4));
    for (const uint32_t s : fatSectors) {
        if (s >= sectorCount_) {
            throw BinaryFormatError("FAT sector outside the file");
        }
        const QByteArray bytes = sectorBytes(s);
        const BinaryView sector(bytes);
        for (size_t i = 0; i < sectorSize_ / 4; ++i) {
            fat_.push_back(sector.u32(4 * i));
        }
    }

    // Directory entries.
    const std::vector<uint32_t> dirSectors = chain(firstDirSector, fat_, sectorCount_);
    for (const uint32_t s : dirSectors) {
        const QByteArray bytes = sectorBytes(s);
        const BinaryView sector(bytes);
        // Entries are 128 bytes, so a 512-byte sector holds 4 and a 4096-byte one 32.
        for (size_t offset = 0; offset + kEntrySize <= sectorSize_; offset += kEntrySize) {
            Entry e;
            // The length counts bytes including the last UTF-16 unit, which is left out, and is
            // capped at 64. So 12 bytes give 5 characters, and 0 or 1 byte an empty name.
            const uint16_t nameBytes = std::min<uint16_t>(sector.u16(offset + 0x40), 64);
            const int nameChars = nameBytes >= 2 ? nameBytes / 2 - 1 : 0;
            for (int c = 0; c < nameChars; ++c) {
                e.name.append(QChar(sector.u16(offset + 2 * static_cast<size_t>(c))));
            }
            e.type = sector.u8(offset + 0x42);
            e.left = sector.u32(offset + 0x44);
            e.right = sector.u32(offset + 0x48);
            e.child = sector.u32(offset + 0x4C);
            e.start = sector.u32(offset + 0x74);
            e.size = sector.u64(offset + 0x78);
            if (version3_) {
                e.size &= 0xFFFFFFFFu; // the high half is undefined in version 3 files
            }
            entries_.push_back(std::move(e));
        }
    }
    // Entry 0 must be of type 5; rootStream() starts its walk from this entry's child link.
    if (entries_.empty() || entries_[0].type != 5) {
        throw BinaryFormatError("compound file without a root entry");
    }

    // The mini stream (held by the root entry) and its allocation table.
    const std::vector<uint32_t> miniFatSectors = chain(firstMiniFatSector, fat_, miniFatSectorCount == 0 ? 0 : sectorCount_);
    for (const uint32_t s : miniFatSectors) {
        const QByteArray bytes = sectorBytes(s);
        const BinaryView sector(bytes);
        for (size_t i = 0; i < sectorSize_ / 4; ++i) {
            miniFat_.push_back(sector.u32(4 * i));
        }
    }
    // The root entry's start and size locate the mini stream among the regular sectors.
    if (entries_[0].start != kEndOfChain && entries_[0].size > 0) {
        miniStream_ = readChain(entries_[0].start, entries_[0].size);
    }
}

QByteArray CompoundFile::sectorBytes(uint32_t sector) const
{
    if (sector >= sectorCount_) {
        throw BinaryFormatError("sector outside the file");
    }
    // Sector n starts after the header block, at (n + 1) * sectorSize, so sector 0 of a 512-byte
    // layout begins at byte 512.
    const size_t offset = (static_cast<size_t>(sector) + 1) * sectorSize_;
    QByteArray bytes(static_cast<qsizetype>(sectorSize_), '\0');
    // The range check keeps offset below the file size, so at least one byte is copied. The rest
    // of a short last sector stays zero.
    const size_t available = std::min<size_t>(sectorSize_, view_.size() - offset);
    std::copy_n(file_.constData() + offset, available, bytes.data());
    return bytes;
}

// Follows a chain through table for at most limit sectors. A sector outside the table, a special value
// other than the end, or a sector seen twice (a loop) is an error.
std::vector<uint32_t> CompoundFile::chain(uint32_t start, const std::vector<uint32_t>& table, size_t limit) const
{
    std::vector<uint32_t> result;
    // An empty chain is no error here; callers that need sectors detect the shortfall themselves.
    if (start == kEndOfChain || start == kFreeSector) {
        return result;
    }
    std::vector<bool> seen(table.size(), false);
    uint32_t current = start;
    while (current != kEndOfChain) {
        // Stopping at limit ignores whatever the chain links past it. readChain() and
        // readMiniChain() ask for exactly the sectors they need.
        if (result.size() >= limit) {
            break;
        }
        if (current >= table.size() || seen[current]) {
            throw BinaryFormatError("broken sector chain");
        }
        seen[current] = true;
        result.push_back(current);
        current = table[current];
    }
    return result;
}

QByteArray CompoundFile::readChain(uint32_t start, uint64_t size) const
{
    // needed rounds up: 1000 bytes in 512-byte sectors need 2 sectors, and the 1024 bytes read are
    // truncated to 1000.
    const size_t needed = static_cast<size_t>((size + sectorSize_ - 1) / sectorSize_);
    // A stream cannot exceed the whole file, which also bounds how many sectors chain() may
    // follow.
    if (size > view_.size()) {
        throw BinaryFormatError("stream larger than the file");
    }
    const std::vector<uint32_t> sectors = chain(start, fat_, needed);
    if (sectors.size() < needed) {
        throw BinaryFormatError("stream shorter than its size");
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(sectors.size() * sectorSize_));
    for (const uint32_t s : sectors) {
        out += sectorBytes(s);
    }
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

QByteArray CompoundFile::readMiniChain(uint32_t start, uint64_t size) const
{
    // 100 bytes need 2 mini sectors; the 128 bytes read are truncated to 100.
    const size_t needed = static_cast<size_t>((size + kMiniSectorSize - 1) / kMiniSectorSize);
    if (size > static_cast<uint64_t>(miniStream_.size())) {
        throw BinaryFormatError("stream larger than the mini stream");
    }
    const std::vector<uint32_t> sectors = chain(start, miniFat_, needed);
    if (sectors.size() < needed) {
        throw BinaryFormatError("stream shorter than its size");
    }
    const BinaryView mini(miniStream_);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(sectors.size() * kMiniSectorSize));
    for (const uint32_t s : sectors) {
        // slice() throws when a mini sector lies past the end of the mini stream.
        const BinaryView piece = mini.slice(static_cast<size_t>(s) * kMiniSectorSize, kMiniSectorSize, "mini sector outside the mini stream");
        out.append(reinterpret_cast<const char*>(piece.data()), kMiniSectorSize);
    }
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

std::optional<QByteArray> CompoundFile::rootStream(const QString& name) const
{
    // Walk the root's children (a tree through left, right and child links) without revisiting.
    std::vector<bool> seen(entries_.size(), false);
    std::vector<uint32_t> pending{entries_[0].child};
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        if (id == kNoStream || id >= entries_.size() || seen[id]) {
            continue;
        }
        seen[id] = true;
        const Entry& e = entries_[id];
        // Only left and right are followed from here, so the search covers the root's direct
        // children and never enters nested storages.
        pending.push_back(e.left);
        pending.push_back(e.right);
        // Names compare without regard to case; the first matching entry of type 2 reached wins.
        if (e.type == 2 && e.name.compare(name, Qt::CaseInsensitive) == 0) {
            // Streams smaller than miniCutoff_ are read from the mini stream, the rest from
            // regular sectors.
            if (e.size < miniCutoff_) {
                return readMiniChain(e.start, e.size);
            }
            return readChain(e.start, e.size);
        }
    }
    return std::nullopt;
}

} // namespace tn
