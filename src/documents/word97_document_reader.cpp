/*
 * Extracts the main text of a binary Word document, with bold and italic, from a compound file.
 * DocumentReader's constructor finds the WordDocument stream and reads the file information block.
 * That block locates the table stream, the style sheet, the character and paragraph bin tables and
 * the piece table. read then walks each piece's characters in order, looking up character
 * properties and, at paragraph ends, paragraph properties through formatted disk pages that are
 * parsed on first use and cached. Characters gather into segments that share one property list. At
 * each paragraph end, their emphasis is resolved from styles and direct formatting and merged into
 * AttributedText. Failures travel as exceptions that readBytes turns into AppErrors.
 */
#include "documents/word97_document_reader.h"

#include "core/localize.h"
#include "documents/binary_view.h"
#include "documents/compound_file.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tn {

namespace {

using Code = Word97DocumentReader::Code;

// A failure that is not a damaged structure (encryption, versions, limits).
struct ReaderFailure {
    Code code;
    // Points at a string literal, which readBytes converts with fromLatin1.
    const char* reason;
};
// Raised when the character cap is reached: the text read so far stands.
struct CharacterCapReached {};

// All errors share the reader's domain and one localized message. The code and reason tell them
// apart.
AppError readerError(Code code, const QString& reason)
{
    return AppError::make(QString::fromLatin1(Word97DocumentReader::Domain), code, L("无法读取 Word 文档"), reason);
}

// ---- property modifiers (sprms) ----

constexpr uint16_t sprmCFBold = 0x0835;
// These are the only property modifiers this reader acts on. Every other modifier is skipped by
// its size alone.
constexpr uint16_t sprmCFItalic = 0x0836;
constexpr uint16_t sprmCIstd = 0x4A30;
constexpr uint16_t sprmCPlain = 0x2A33;
constexpr uint16_t sprmPFTtp = 0x2417;
constexpr uint16_t sprmPFInnerTtp = 0x244C;
constexpr uint16_t sprmPChgTabs = 0xC615;
constexpr uint16_t sprmTDefTable = 0xD608;

// The operand length of a sprm whose operand starts at pos; absent when it cannot be determined.
std::optional<size_t> sprmOperandSize(uint16_t sprm, const BinaryView& grpprl, size_t pos)
{
    // The top three bits of the sprm give the operand size: codes 0 and 1 take one byte, 2, 4 and
    // 5 take two, 3 takes four, and 7 takes three. Code 6 is variable and handled below.
    switch (sprm >> 13) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 4:
    case 5:
        return 2;
    case 3:
        return 4;
    case 7:
        return 3;
    default:
        break;
    }
    // For sprmTDefTable the length comes from a two-byte count and the size returned is cb + 1. A
    // zero count is treated as undeterminable.
    if (sprm == sprmTDefTable) {
        if (!grpprl.contains(pos, 2)) {
            return std::nullopt;
        }
        const uint16_t cb = grpprl.u16(pos);
        return cb == 0 ? std::nullopt : std::optional<size_t>(size_t(cb) + 1);
    }
    // Other variable modifiers start with a one-byte count, giving a size of 1 + cb. For example,
    // cb 5 gives 6.
    if (!grpprl.contains(pos, 1)) {
        return std::nullopt;
    }
    const uint8_t cb = grpprl.u8(pos);
    if (sprm == sprmPChgTabs && cb == 255) {
        // The size follows from the two tab lists it holds.
        if (!grpprl.contains(pos + 1, 1)) {
            return std::nullopt;
        }
        // Example: two deleted tabs take 1 + 2*4 = 9 bytes and three added tabs take 1 + 3*3 = 10.
        // The operand is then 1 + 9 + 10 = 20, counting the 255 byte.
        const size_t deleted = 1 + size_t(grpprl.u8(pos + 1)) * 4;
        if (!grpprl.contains(pos + 1 + deleted, 1)) {
            return std::nullopt;
        }
        const size_t added = 1 + size_t(grpprl.u8(pos + 1 + deleted)) * 3;
        return 1 + deleted + added;
    }
    return 1 + size_t(cb);
}

// Calls fn(sprm, operand) for each property modifier; stops at the first one that does not fit.
template <typename Fn>
void forEachSprm(const BinaryView& grpprl, Fn&& fn)
{
    // Each entry is a two-byte sprm followed by its operand, and pos advances by 2 + size. A
    // modifier whose size is unknown, or whose operand runs past the view, ends the walk, so later
    // modifiers are ignored rather than misread.
    size_t pos = 0;
    while (grpprl.contains(pos, 2)) {
        const uint16_t sprm = grpprl.u16(pos);
        const std::optional<size_t> size = sprmOperandSize(sprm, grpprl, pos + 2);
        if (!size || !grpprl.contains(pos + 2, *size)) {
            return;
        }
        fn(sprm, grpprl.slice(pos + 2, *size));
        pos += 2 + *size;
    }
}

struct Emphasis {
    bool bold = false;
    bool italic = false;
    bool operator==(const Emphasis&) const = default;
    // Works as an XOR per flag. A bold paragraph style combined with a bold character style gives
    // not bold.
    Emphasis operator^(const Emphasis& other) const { return {bold != other.bold, italic != other.italic}; }
};

// Toggle operands: 0 off, 1 on, 0x80 the style's value, 0x81 the opposite of the style's value.
bool applyToggle(uint8_t operand, bool current, bool styleValue)
{
    // Unknown operands keep the current value.
    switch (operand) {
    case 0x00:
        return false;
    case 0x01:
        return true;
    case 0x80:
        return styleValue;
    case 0x81:
        return !styleValue;
    default:
        return current;
    }
}

// ---- style sheet ----

class StyleSheet {
public:
    StyleSheet() = default;

    explicit StyleSheet(const BinaryView& stsh)
    {
        // With fewer than two bytes, the sheet stays empty and every style resolves to no
        // emphasis.
        if (stsh.size() < 2) {
            return;
        }
        const uint16_t cbStshi = stsh.u16(0);
        const BinaryView stshi = stsh.slice(2, cbStshi, "style sheet header outside its data");
        const uint16_t cstd = stshi.u16(0);
        const uint16_t cbStdBase = stshi.u16(2);
        size_t pos = 2 + size_t(cbStshi);
        // styles_ is sized to cstd even when the loop stops early. Styles that were not read stay
        // absent, so has() is false for them.
        styles_.resize(cstd);
        for (uint16_t istd = 0; istd < cstd; ++istd) {
            if (!stsh.contains(pos, 2)) {
                break;
            }
            const uint16_t cbStd = stsh.u16(pos);
            if (!stsh.contains(pos + 2, cbStd)) {
                break;
            }
            const BinaryView definition = stsh.slice(pos + 2, cbStd);
            pos += 2 + size_t(cbStd);
            // A zero-length definition is an empty slot. Its index is kept so that later indices
            // line up.
            if (cbStd != 0) {
                styles_[istd] = parseStyle(definition, cbStdBase);
            }
        }
        resolved_.resize(styles_.size());
    }

    // The bold and italic a style gives on its own, through its chain of base styles.
    Emphasis resolve(uint16_t istd) const
    {
        // An index out of range gives no emphasis.
        if (istd >= styles_.size()) {
            return {};
        }
        if (resolved_[istd]) {
            return *resolved_[istd];
        }
        std::vector<uint16_t> chain;
        std::vector<bool> seen(styles_.size(), false);
        // Builds the chain from the style toward its root through base. It stops at an index past
        // the table (such as the default 0x0FFF when the table is smaller), at an absent style, or
        // at a style already seen, so a cycle of base links cannot loop forever.
        for (uint32_t current = istd; current < styles_.size() && styles_[current] && !seen[current];
             current = styles_[current]->base) {
            seen[current] = true;
            chain.push_back(static_cast<uint16_t>(current));
        }
        Emphasis value;
        // Styles are applied from the root down, so each style's toggles act on what its base
        // gives. 0x80 and 0x81 refer to the inherited value: a bold base with a 0x81 bold operand
        // gives not bold.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Emphasis inherited = value;
            forEachSprm(styles_[*it]->chpx, [&](uint16_t sprm, const BinaryView& operand) {
                if (sprm == sprmCFBold) {
                    value.bold = applyToggle(operand.u8(0), value.bold, inherited.bold);
                } else if (sprm == sprmCFItalic) {
                    value.italic = applyToggle(operand.u8(0), value.italic, inherited.italic);
                }
            });
        }
        // The result is memoized in the mutable cache, which lets resolve stay const.
        resolved_[istd] = value;
        return value;
    }

    bool has(uint16_t istd) const { return istd < styles_.size() && styles_[istd].has_value(); }

private:
    struct Style {
        uint16_t base = 0x0FFF;
        BinaryView chpx;
    };

    // Definitions or base sizes under 10 bytes make the style absent. A style whose property lists
    // cannot be read further is still returned with its base but without character properties.
    static std::optional<Style> parseStyle(const BinaryView& definition, uint16_t cbStdBase)
    {
        if (definition.size() < 10 || cbStdBase < 10) {
            return std::nullopt;
        }
        Style style;
        const uint16_t kindAndBase = definition.u16(2);
        const uint8_t stk = kindAndBase & 0x000F;
        style.base = kindAndBase >> 4;
        const uint8_t cupx = definition.u16(4) & 0x000F;
        // Which property list holds the character properties depends on the style's kind.
        int chpxIndex = -1;
        if (stk == 1) {
            chpxIndex = 1; // paragraph style: paragraph properties, then character properties
        } else if (stk == 2) {
            chpxIndex = 0; // character style
        } else if (stk == 3) {
            chpxIndex = 2; // table style: table, paragraph, character properties
        }
        if (chpxIndex < 0 || chpxIndex >= cupx || !definition.contains(cbStdBase, 2)) {
            return style;
        }
        const size_t nameChars = definition.u16(cbStdBase);
        // Skips the name's length field, the name as UTF-16 units, and two more bytes before the
        // first property list.
        size_t pos = size_t(cbStdBase) + 2 + nameChars * 2 + 2;
        for (int u = 0; u < cupx; ++u) {
            if (!definition.contains(pos, 2)) {
                return style;
            }
            const uint16_t cbUpx = definition.u16(pos);
            if (!definition.contains(pos + 2, cbUpx)) {
                return style;
            }
            if (u == chpxIndex) {
                style.chpx = definition.slice(pos + 2, cbUpx);
                return style;
            }
            pos += 2 + size_t(cbUpx) + (cbUpx & 1); // each list is padded to an even length
        }
        return style;
    }

    std::vector<std::optional<Style>> styles_;
    mutable std::vector<std::optional<Emphasis>> resolved_;
};

// ---- formatted disk pages ----

// The FC ranges that a bin table (PlcBteChpx, PlcBtePapx) maps to the page numbers of their FKPs.
class BinTable {
public:
    BinTable() = default;
    // The PLC holds n + 1 FC boundaries followed by n page numbers, 4 bytes each, so n = (lcb - 4)
    // / 8. For example, lcb 20 gives n 2, with boundaries at offsets 0, 4 and 8 and page numbers
    // at 12 and 16.
    BinTable(const BinaryView& table, uint32_t fc, uint32_t lcb)
    {
        // Fewer than 12 bytes cannot hold one range. The table then stays empty and pageFor always
        // answers absent.
        if (lcb < 12) {
            return;
        }
        const BinaryView plc = table.slice(fc, lcb, "bin table outside the table stream");
        const size_t n = (lcb - 4) / 8;
        fcs_.resize(n + 1);
        pns_.resize(n);
        for (size_t i = 0; i <= n; ++i) {
            fcs_[i] = plc.u32(4 * i);
            if (i > 0 && fcs_[i] < fcs_[i - 1]) {
                throw BinaryFormatError("bin table out of order");
            }
        }
        for (size_t i = 0; i < n; ++i) {
            // Only the low 22 bits are kept as the page number.
            pns_[i] = plc.u32(4 * (n + 1) + 4 * i) & 0x3FFFFF;
        }
    }

    std::optional<uint32_t> pageFor(uint32_t fc) const
    {
        // An FC outside [first, last) has no page. upper_bound minus one finds the range whose
        // start is at or below fc.
        if (pns_.empty() || fc < fcs_.front() || fc >= fcs_.back()) {
            return std::nullopt;
        }
        const size_t i = static_cast<size_t>(std::upper_bound(fcs_.begin(), fcs_.end(), fc) - fcs_.begin()) - 1;
        return i < pns_.size() ? std::optional<uint32_t>(pns_[i]) : std::nullopt;
    }

private:
    std::vector<uint32_t> fcs_;
    std::vector<uint32_t> pns_;
};

constexpr size_t kPageSize = 512;

BinaryView fkpPage(const BinaryView& wordDocument, uint32_t pn)
{
    // Page number pn maps to byte offset pn * 512 of the WordDocument stream.
    return wordDocument.slice(size_t(pn) * kPageSize, kPageSize, "formatted disk page outside the document stream");
}

// The FC boundaries of a page: count + 1 ascending values at its start.
std::vector<uint32_t> pageBoundaries(const BinaryView& page, size_t count)
{
    // Descending values throw, so the later binary searches can rely on the order.
    std::vector<uint32_t> fcs(count + 1);
    for (size_t i = 0; i <= count; ++i) {
        fcs[i] = page.u32(4 * i);
        if (i > 0 && fcs[i] < fcs[i - 1]) {
            throw BinaryFormatError("formatted disk page out of order");
        }
    }
    return fcs;
}

struct CharacterRun {
    uint32_t fcStart = 0;
    uint32_t fcEnd = 0;
    BinaryView grpprl;
};

struct ParagraphRun {
    uint32_t fcStart = 0;
    uint32_t fcEnd = 0;
    uint16_t istd = 0;
    bool rowEnd = false;
};

std::vector<CharacterRun> parseChpxPage(const BinaryView& page)
{
    // The page's last byte gives the run count. The boundaries (4*(crun+1) bytes) and one offset
    // byte per run must fit before that byte. For example, crun 101 needs 408 + 101 = 509, which
    // is within 511.
    const uint8_t crun = page.u8(kPageSize - 1);
    if (crun == 0 || 4 * (size_t(crun) + 1) + crun > kPageSize - 1) {
        throw BinaryFormatError("bad character property page");
    }
    const std::vector<uint32_t> fcs = pageBoundaries(page, crun);
    std::vector<CharacterRun> runs(crun);
    for (size_t i = 0; i < crun; ++i) {
        runs[i].fcStart = fcs[i];
        runs[i].fcEnd = fcs[i + 1];
        // Offsets are stored in two-byte units. An offset byte of 0 leaves the run without
        // properties. Otherwise a count byte at the offset precedes the modifiers.
        const size_t offset = size_t(page.u8(4 * (size_t(crun) + 1) + i)) * 2;
        if (offset != 0) {
            const uint8_t cb = page.u8(offset);
            runs[i].grpprl = page.slice(offset + 1, cb, "character properties outside their page");
        }
    }
    return runs;
}

std::vector<ParagraphRun> parsePapxPage(const BinaryView& page)
{
    const uint8_t cpara = page.u8(kPageSize - 1);
    // Paragraph entries take 13 bytes each after the boundaries, and the first byte of each entry
    // is read as the offset.
    if (cpara == 0 || 4 * (size_t(cpara) + 1) + 13 * size_t(cpara) > kPageSize - 1) {
        throw BinaryFormatError("bad paragraph property page");
    }
    const std::vector<uint32_t> fcs = pageBoundaries(page, cpara);
    std::vector<ParagraphRun> runs(cpara);
    for (size_t i = 0; i < cpara; ++i) {
        runs[i].fcStart = fcs[i];
        runs[i].fcEnd = fcs[i + 1];
        const size_t offset = size_t(page.u8(4 * (size_t(cpara) + 1) + 13 * i)) * 2;
        if (offset == 0) {
            continue;
        }
        const uint8_t cb = page.u8(offset);
        BinaryView data;
        // A nonzero count gives 2*cb - 1 bytes after it, so cb 3 gives 5 bytes. A zero count means
        // the next byte holds the length, and 2*cb2 bytes follow it.
        if (cb != 0) {
            data = page.slice(offset + 1, 2 * size_t(cb) - 1, "paragraph properties outside their page");
        } else {
            const uint8_t cb2 = page.u8(offset + 1);
            data = page.slice(offset + 2, 2 * size_t(cb2), "paragraph properties outside their page");
        }
        if (data.size() < 2) {
            continue;
        }
        // The first two bytes are the paragraph's style index. The rest are modifiers, and only
        // the two table-row markers among them are read.
        runs[i].istd = data.u16(0);
        forEachSprm(data.slice(2, data.size() - 2), [&](uint16_t sprm, const BinaryView& operand) {
            if ((sprm == sprmPFTtp || sprm == sprmPFInnerTtp) && operand.u8(0) != 0) {
                runs[i].rowEnd = true;
            }
        });
    }
    return runs;
}

template <typename Run>
const Run* findRun(const std::vector<Run>& runs, uint32_t fc)
{
    // Takes the last run starting at or before fc and accepts it only if fc lies before its end. A
    // gap between runs gives nullptr.
    const auto it = std::upper_bound(runs.begin(), runs.end(), fc, [](uint32_t v, const Run& r) { return v < r.fcStart; });
    if (it == runs.begin()) {
        return nullptr;
    }
    const Run& run = *(it - 1);
    return fc < run.fcEnd ? &run : nullptr;
}

// Windows-1252 as the format maps 8-bit ("compressed") text; bytes not listed stand for themselves.
char16_t compressedChar(uint8_t byte)
{
    static const char16_t high[32] = {
        0x0080, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178,
    };
    // Only bytes 0x80 to 0x9F go through the table. Every other byte becomes the same code point.
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : char16_t(byte);
}

// ---- the document ----

class DocumentReader {
public:
    DocumentReader(const QByteArray& file, const CancelToken& cancel, const Word97DocumentReader::Options& options)
        : cancel_(cancel)
        , options_(options)
    {
        // A file without the compound-file signature is refused before the container is parsed.
        if (!CompoundFile::hasSignature(file)) {
            throw ReaderFailure{Word97DocumentReader::NotWordDocument, "not a compound file"};
        }
        const CompoundFile container(file);
        std::optional<QByteArray> wordDocument = container.rootStream(QStringLiteral("WordDocument"));
        if (!wordDocument) {
            throw ReaderFailure{Word97DocumentReader::NotWordDocument, "no WordDocument stream"};
        }
        // The stream's bytes are moved into a member before doc_ views them, so the view lives as
        // long as the reader. tableBytes_ and table_ follow the same order.
        wordDocumentBytes_ = std::move(*wordDocument);
        doc_ = BinaryView(wordDocumentBytes_);
        readFib(container);
    }

    AttributedText read()
    {
        // Reaching the cap ends reading quietly and returns the text emitted so far.
        // finishParagraph(0) writes a trailing paragraph that has no paragraph mark, using style
        // 0.
        try {
            readText();
            finishParagraph(0);
        } catch (const CharacterCapReached&) {
        }
        return std::move(output_);
    }

private:
    struct Segment {
        QString text;
        BinaryView chpx;
    };

    void readFib(const CompoundFile& container)
    {
        if (doc_.size() < 0x22 || doc_.u16(0) != 0xA5EC) {
            throw ReaderFailure{Word97DocumentReader::NotWordDocument, "no Word file information block"};
        }
        // A version below 0xC0 is refused as UnsupportedVersion, and either flag bit below is
        // refused as Encrypted.
        if (doc_.u16(2) < 0xC0) {
            throw ReaderFailure{Word97DocumentReader::UnsupportedVersion, "Word 95 or older"};
        }
        const uint16_t flags = doc_.u16(0x0A);
        if ((flags & 0x0100) != 0 || (flags & 0x8000) != 0) {
            throw ReaderFailure{Word97DocumentReader::Encrypted, "encrypted or obfuscated document"};
        }
        // A flag bit picks which table stream holds the tables, 1Table or 0Table.
        const bool tableOne = (flags & 0x0200) != 0;

        // The block has three variable arrays in order: csw 16-bit values, cslw 32-bit values,
        // then the FC/LCB pairs. Each position follows from the counts before it. For example, csw
        // 14 puts the cslw count at 0x22 + 28 = 0x3E.
        const size_t csw = doc_.u16(0x20);
        const size_t cslwPos = 0x22 + 2 * csw;
        const size_t cslw = doc_.u16(cslwPos);
        if (cslw < 4) {
            throw BinaryFormatError("file information block too short");
        }
        const size_t rgLw = cslwPos + 2;
        // The fourth 32-bit value is the main text's length in characters. A negative value is
        // treated as no text.
        const int32_t ccpText = static_cast<int32_t>(doc_.u32(rgLw + 3 * 4));
        ccpText_ = ccpText > 0 ? static_cast<uint32_t>(ccpText) : 0;
        const size_t cbPos = rgLw + 4 * cslw;
        const size_t pairs = doc_.u16(cbPos);
        // At least 34 pairs are required because pair 33, the piece table, is read.
        if (pairs < 34) {
            throw BinaryFormatError("file information block too short");
        }
        const size_t rgFcLcb = cbPos + 2;
        auto fc = [&](size_t index) { return doc_.u32(rgFcLcb + 8 * index); };
        auto lcb = [&](size_t index) { return doc_.u32(rgFcLcb + 8 * index + 4); };

        std::optional<QByteArray> table = container.rootStream(tableOne ? QStringLiteral("1Table") : QStringLiteral("0Table"));
        if (!table) {
            throw BinaryFormatError("table stream missing");
        }
        tableBytes_ = std::move(*table);
        table_ = BinaryView(tableBytes_);

        // An empty style sheet leaves the default StyleSheet, which resolves every style to no
        // emphasis.
        if (lcb(1) != 0) {
            styles_ = StyleSheet(table_.slice(fc(1), lcb(1), "style sheet outside the table stream"));
        }
        chpxBins_ = BinTable(table_, fc(12), lcb(12));
        papxBins_ = BinTable(table_, fc(13), lcb(13));
        readPieceTable(table_.slice(fc(33), lcb(33), "piece table outside the table stream"));
    }

    void readPieceTable(const BinaryView& clx)
    {
        // Skips property-modifier entries (type 1, with a signed 16-bit length) until the first
        // piece-table entry (type 2). Any other type byte, or running off the end, fails.
        size_t pos = 0;
        while (pos < clx.size()) {
            const uint8_t clxt = clx.u8(pos);
            if (clxt == 1) {
                const int16_t cb = static_cast<int16_t>(clx.u16(pos + 1));
                if (cb < 0) {
                    throw BinaryFormatError("bad property modifier list");
                }
                pos += 3 + size_t(cb);
            } else if (clxt == 2) {
                const uint32_t lcb = clx.u32(pos + 1);
                pieces_ = clx.slice(pos + 5, lcb, "piece table outside its data");
                // The piece table must be 4 + 12k bytes: k + 1 CP boundaries of 4 bytes and k
                // descriptors of 8. For example, lcb 28 gives 2 pieces.
                if (lcb < 16 || (lcb - 4) % 12 != 0) {
                    throw BinaryFormatError("bad piece table size");
                }
                pieceCount_ = (lcb - 4) / 12;
                return;
            } else {
                throw BinaryFormatError("bad piece table");
            }
        }
        throw BinaryFormatError("no piece table");
    }

    void readText()
    {
        uint32_t previousEnd = 0;
        for (size_t i = 0; i < pieceCount_; ++i) {
            const uint32_t cpStart = pieces_.u32(4 * i);
            const uint32_t cpEnd = pieces_.u32(4 * (i + 1));
            // CP ranges must not shrink or overlap. Text at or past ccpText_ is not read, and the
            // piece that crosses it is clamped.
            if (cpEnd < cpStart || cpStart < previousEnd) {
                throw BinaryFormatError("pieces out of order");
            }
            previousEnd = cpEnd;
            if (cpStart >= ccpText_) {
                break;
            }
            const size_t pcd = 4 * (pieceCount_ + 1) + 8 * i;
            // Each 8-byte descriptor holds its FC 2 bytes in. Bit 30 marks 8-bit text, whose byte
            // offset is the stored value halved: stored 0x40000800 gives offset 0x400 with one
            // byte per character.
            const uint32_t fcValue = pieces_.u32(pcd + 2);
            const bool compressed = (fcValue & 0x40000000u) != 0;
            const uint64_t fc = compressed ? (fcValue & 0x3FFFFFFFu) / 2 : (fcValue & 0x3FFFFFFFu);
            const uint64_t count = std::min(cpEnd, ccpText_) - cpStart;
            const uint64_t width = compressed ? 1 : 2;
            // The whole piece is checked against the stream before its characters are read one by
            // one.
            doc_.require(static_cast<size_t>(fc), static_cast<size_t>(count * width), "piece text outside the document stream");
            for (uint64_t k = 0; k < count; ++k) {
                // Cancellation is checked every 4096 characters of a piece.
                if ((k & 0xFFF) == 0 && cancel_.isCancelled()) {
                    throw ReaderFailure{Word97DocumentReader::Cancelled, "cancelled"};
                }
                const uint32_t charFc = static_cast<uint32_t>(fc + k * width);
                const char16_t ch = compressed ? compressedChar(doc_.u8(charFc)) : char16_t(doc_.u16(charFc));
                character(ch, charFc);
            }
        }
    }

    void character(char16_t ch, uint32_t fc)
    {
        // Properties are looked up for every character, including marks that write nothing,
        // because paragraph ends pass them on to the newline.
        const BinaryView chpx = characterProperties(fc);
        switch (ch) {
        case 0x0D: // paragraph mark
        case 0x07: // table cell or row end
        case 0x0C: { // page or section break
            const ParagraphRun paragraph = paragraphProperties(fc);
            // A cell end becomes a newline. A 0x07 whose paragraph is marked as a row end does
            // not, so rows add no extra line.
            const bool rowEnd = ch == 0x07 && paragraph.rowEnd;
            if (!rowEnd) {
                append(u'\n', chpx);
            }
            finishParagraph(paragraph.istd);
            return;
        }
        case 0x13: // field begin: instructions follow
            // Field codes are hidden. The depth counts open fields still in their instructions,
            // and append drops characters while it is positive. A separator moves the innermost
            // field to its result, and an end closes it, lowering the depth only if no separator
            // came. So 0x13 HYPERLINK x 0x14 text 0x15 yields only "text".
            fields_.push_back(false);
            ++fieldCodeDepth_;
            return;
        case 0x14: // field separator: the result follows
            if (!fields_.empty() && !fields_.back()) {
                fields_.back() = true;
                --fieldCodeDepth_;
            }
            return;
        case 0x15: // field end
            if (!fields_.empty()) {
                if (!fields_.back()) {
                    --fieldCodeDepth_;
                }
                fields_.pop_back();
            }
            return;
        case 0x0B: // manual line break
            append(u'\n', chpx);
            return;
        case 0x09:
            append(u'\t', chpx);
            return;
        case 0x1E: // non-breaking hyphen
            append(u'-', chpx);
            return;
        default:
            break;
        }
        if (ch < 0x20) {
            return; // pictures, drawn objects, footnote and annotation marks, optional hyphens
        }
        append(ch, chpx);
    }

    void append(char16_t ch, const BinaryView& chpx)
    {
        if (fieldCodeDepth_ > 0) {
            return;
        }
        // A new segment starts whenever the property list differs in location or size. Characters
        // of one run share one view and therefore one segment.
        if (paragraph_.empty() || paragraph_.back().chpx.data() != chpx.data() || paragraph_.back().chpx.size() != chpx.size()) {
            paragraph_.push_back({QString(), chpx});
        }
        paragraph_.back().text.append(QChar(ch));
    }

    void finishParagraph(uint16_t istd)
    {
        // A paragraph whose style index is unknown falls back to style 0.
        const Emphasis paragraphStyle = styles_.resolve(styles_.has(istd) ? istd : 0);
        for (const Segment& segment : paragraph_) {
            emitRun(segment.text, effectiveEmphasis(paragraphStyle, segment.chpx));
        }
        paragraph_.clear();
    }

    Emphasis effectiveEmphasis(const Emphasis& paragraphStyle, const BinaryView& chpx) const
    {
        // A character style combines with the paragraph style (toggle properties flip); direct
        // formatting then sets or flips relative to that.
        Emphasis style = paragraphStyle;
        forEachSprm(chpx, [&](uint16_t sprm, const BinaryView& operand) {
            if (sprm == sprmCIstd) {
                // The last sprmCIstd in the list decides the character style.
                style = paragraphStyle ^ styles_.resolve(operand.u16(0));
            }
        });
        Emphasis value = style;
        forEachSprm(chpx, [&](uint16_t sprm, const BinaryView& operand) {
            if (sprm == sprmCFBold) {
                value.bold = applyToggle(operand.u8(0), value.bold, style.bold);
            } else if (sprm == sprmCFItalic) {
                value.italic = applyToggle(operand.u8(0), value.italic, style.italic);
            } else if (sprm == sprmCPlain) {
                // sprmCPlain resets both the style and the value to the paragraph style,
                // discarding the earlier modifiers. Later modifiers still apply on top.
                style = paragraphStyle;
                value = paragraphStyle;
            }
        });
        return value;
    }

    void emitRun(const QString& text, const Emphasis& emphasis)
    {
        if (text.isEmpty()) {
            return;
        }
        QString piece = text;
        bool capReached = false;
        // Text is cut to what the cap still allows. With a cap of 100, 95 already emitted and a
        // 10-character run, 5 characters are kept and the cap exception ends reading.
        if (characters_ + piece.size() > options_.maxCharacters) {
            piece.truncate(static_cast<qsizetype>(std::max<qint64>(0, options_.maxCharacters - characters_)));
            capReached = true;
        }
        characters_ += piece.size();
        if (!piece.isEmpty()) {
            // Adjacent runs with the same emphasis merge into one entry.
            if (!output_.isEmpty() && output_.back().bold == emphasis.bold && output_.back().italic == emphasis.italic) {
                output_.back().text += piece;
            } else {
                output_.append({piece, emphasis.bold, emphasis.italic});
            }
        }
        if (capReached) {
            throw CharacterCapReached{};
        }
    }

    BinaryView characterProperties(uint32_t fc)
    {
        // The last run found is cached, so a character inside it skips the lookup. With no page or
        // run, an empty one-character run is cached and the next character looks up again.
        if (!(fc >= chpxRun_.fcStart && fc < chpxRun_.fcEnd)) {
            chpxRun_ = CharacterRun{fc, fc + 1, {}};
            if (const std::optional<uint32_t> pn = chpxBins_.pageFor(fc)) {
                auto it = chpxPages_.find(*pn);
                if (it == chpxPages_.end()) {
                    // Each page is parsed once and kept by its page number.
                    it = chpxPages_.emplace(*pn, parseChpxPage(fkpPage(doc_, *pn))).first;
                }
                if (const CharacterRun* run = findRun(it->second, fc)) {
                    chpxRun_ = *run;
                }
            }
        }
        return chpxRun_.grpprl;
    }

    ParagraphRun paragraphProperties(uint32_t fc)
    {
        // Paragraph lookups are cached only by page. Without a page, the default result gives
        // style 0 and no row end.
        if (const std::optional<uint32_t> pn = papxBins_.pageFor(fc)) {
            auto it = papxPages_.find(*pn);
            if (it == papxPages_.end()) {
                it = papxPages_.emplace(*pn, parsePapxPage(fkpPage(doc_, *pn))).first;
            }
            if (const ParagraphRun* run = findRun(it->second, fc)) {
                return *run;
            }
        }
        return {};
    }

    CancelToken cancel_;
    Word97DocumentReader::Options options_;
    QByteArray wordDocumentBytes_;
    QByteArray tableBytes_;
    BinaryView doc_;
    BinaryView table_;
    uint32_t ccpText_ = 0;
    StyleSheet styles_;
    BinTable chpxBins_;
    BinTable papxBins_;
    BinaryView pieces_;
    size_t pieceCount_ = 0;

    std::unordered_map<uint32_t, std::vector<CharacterRun>> chpxPages_;
    std::unordered_map<uint32_t, std::vector<ParagraphRun>> papxPages_;
    CharacterRun chpxRun_;

    std::vector<bool> fields_; // per open field: whether its result has begun
    int fieldCodeDepth_ = 0;
    std::vector<Segment> paragraph_;
    AttributedText output_;
    qint64 characters_ = 0;
};

} // namespace

Result<AttributedText> Word97DocumentReader::readBytes(const QByteArray& file, const CancelToken& cancel, const Options& options)
{
    // The size limit is checked before any parsing.
    if (file.size() > options.maxFileBytes) {
        return readerError(TooLarge, QStringLiteral("file too large"));
    }
    try {
        DocumentReader reader(file, cancel, options);
        return reader.read();
    } catch (const ReaderFailure& failure) {
        return readerError(failure.code, QString::fromLatin1(failure.reason));
    } catch (const BinaryFormatError& error) {
        return readerError(Corrupt, QString::fromLatin1(error.what()));
    } catch (const std::bad_alloc&) {
        return readerError(TooLarge, QStringLiteral("out of memory"));
    }
}

Result<AttributedText> Word97DocumentReader::readBytes(const QByteArray& file, const CancelToken& cancel)
{
    return readBytes(file, cancel, Options{});
}

Result<AttributedText> Word97DocumentReader::readFile(const QString& path, const CancelToken& cancel, const Options& options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return readerError(ReadFailed, file.errorString());
    }
    // The size is checked on the open file before it is read into memory in full.
    if (file.size() > options.maxFileBytes) {
        return readerError(TooLarge, QStringLiteral("file too large"));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError) {
        return readerError(ReadFailed, file.errorString());
    }
    return readBytes(bytes, cancel, options);
}

Result<AttributedText> Word97DocumentReader::readFile(const QString& path, const CancelToken& cancel)
{
    return readFile(path, cancel, Options{});
}

} // namespace tn
