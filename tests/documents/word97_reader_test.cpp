// The Word 97-2003 reader: documents LibreOffice wrote (committed fixtures, sources beside them), and
// small documents built here to reach the corners of the format and its damaged forms.
#include "documents/document_text_extractor.h"
#include "documents/word97_document_reader.h"
#include "support/extractor_config.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace tn;

namespace {

// Reads a committed fixture from TN_DOC_FIXTURES; a failed open is recorded as a test failure
// naming the file, and reading the unopened file then yields empty bytes, so the caller goes on
// with an empty document.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TN_DOC_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A failed read is a test failure showing the error's debug text, and the result is then an empty
// string, which no expected Markdown in these tests equals.
QString markdownOf(const QByteArray& bytes)
{
    const Result<AttributedText> text = Word97DocumentReader::readBytes(bytes);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().debugDescription.toStdString());
    return text.ok() ? DocumentTextExtractor::attributedStringToMarkdown(text.value()) : QString();
}

// 0 stands for a successful read, so a damaged case that unexpectedly parses shows up as 0 against
// the wanted code.
int errorCode(const QByteArray& bytes)
{
    const Result<AttributedText> text = Word97DocumentReader::readBytes(bytes);
    return text.ok() ? 0 : text.error().code;
}

// Little-endian writers into an existing buffer: neither grows b, so offset plus the width must
// lie inside it; put16(b, 0, 0xA5EC) stores 0xEC and then 0xA5.
void put16(QByteArray& b, int offset, uint16_t v)
{
    b[offset] = char(v & 0xFF);
    b[offset + 1] = char(v >> 8);
}
void put32(QByteArray& b, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[offset + i] = char((v >> (8 * i)) & 0xFF);
    }
}

// A minimal Word 97 document in a version 3 compound file: the FAT in sector 0, the directory in
// sector 1, WordDocument in sectors 2-9 and 1Table in sectors 10-17 (both 4096 bytes, so neither lives
// in the mini stream). The text is two pieces: 8-bit text at 0x400 and UTF-16 text at 0x500, whose
// first five characters are bold by direct formatting.
struct MiniDoc {
    // The fields feed build(); the damage tests take a MiniDoc, change one field and rebuild.
    QByteArray compressedText = QByteArray("Plain \x93quoted\x94 ");
    // Sixteen UTF-16 units; the expected output drops the text between 0x13 and 0x14, keeps the 7
    // before 0x15 and reads the final \r as a newline.
    QString unicodeText = QStringLiteral("Bold中\x13 PAGE \x14") + QStringLiteral("7\x15\r");
    // Units from the start of the UTF-16 piece covered by the bold run; with 5 the run spans 0x500
    // to 0x50A.
    int boldChars = 5;
    uint16_t flags = 0x0200; // the table stream is 1Table
    uint16_t nFib = 0xC1;
    uint32_t unicodeFc = 0x500;
    uint32_t chpxPage = 4;
    // Pairs of FAT index and value written over the FAT after the normal chains are laid, to
    // redirect or cut a chain.
    std::vector<std::pair<int, uint32_t>> fatPatches;
    // When set, both stream entries point their left link at entry 1 and 1Table's right link at
    // the root, so following the links revisits entries.
    bool directoryLoop = false;

    static constexpr int kSector = 512;
    static constexpr uint32_t kEnd = 0xFFFFFFFE;
    static constexpr uint32_t kFree = 0xFFFFFFFF;

    // Builds the WordDocument and 1Table streams as 4096-byte buffers first, then places them in a
    // 19-sector container: the 512-byte header plus sectors 0 to 17, where sector n begins at byte
    // (n + 1) × 512.
    QByteArray build() const
    {
        QByteArray doc(4096, '\0');
        put16(doc, 0x00, 0xA5EC);
        put16(doc, 0x02, nFib);
        put16(doc, 0x0A, flags);
        put16(doc, 0x20, 14);
        put16(doc, 0x3E, 22);
        // With the defaults the pieces hold 15 and 16 characters, and their sum, 31, is stored as
        // the text length.
        const uint32_t n0 = uint32_t(compressedText.size());
        const uint32_t n1 = uint32_t(unicodeText.size());
        put32(doc, 0x4C, n0 + n1);
        put16(doc, 0x98, 93);
        const int fcLcb = 0x9A;
        doc.replace(0x400, compressedText.size(), compressedText);
        for (uint32_t i = 0; i < n1; ++i) {
            put16(doc, int(0x500 + 2 * i), unicodeText[i].unicode());
        }
        // Character property page: [0x400, 0x500) none, bold run, then none.
        const int page = 4 * kSector;
        // Run boundaries as stream offsets; with five bold units they are 0x400, 0x500, 0x50A and
        // 0x520, giving three runs.
        const uint32_t fcs[4] = {0x400, 0x500, uint32_t(0x500 + 2 * boldChars), 0x500 + 2 * n1};
        for (int i = 0; i < 4; ++i) {
            put32(doc, page + 4 * i, fcs[i]);
        }
        // One offset byte per run follows the four boundaries, so run 1's byte sits at 16 + 1; the
        // other runs keep 0, the no-properties runs.
        doc[page + 16 + 1] = char(240); // run 1's properties at byte 480
        doc[page + 480] = 3;
        doc[page + 481] = char(0x35);
        doc[page + 482] = char(0x08);
        doc[page + 483] = 1;
        // The page's last byte is 3, the number of runs the four boundaries define.
        doc[page + 511] = 3;

        QByteArray table(4096, '\0');
        // Piece table at 0.
        table[0] = 2;
        // Length of what follows: three 4-byte character positions (0, n0, n0 + n1) at 5, 9 and 13
        // and two 8-byte piece descriptors at 17 and 25, so 12 + 16 = 28.
        put32(table, 1, 28);
        put32(table, 5, 0);
        put32(table, 9, n0);
        put32(table, 13, n0 + n1);
        // Each descriptor's offset sits at bytes 2 to 5; doubling 0x400 and setting 0x40000000
        // marks the first piece as the 8-bit text at 0x400, while the second piece's plain
        // unicodeFc is read as UTF-16.
        put32(table, 17 + 2, (0x400 * 2) | 0x40000000);
        put32(table, 25 + 2, unicodeFc);
        // WordDocument records where the piece table lies in 1Table: offset 0, length 33, which is
        // the leading byte, the 4-byte length and the 28 bytes.
        put32(doc, fcLcb + 8 * 33, 0);
        put32(doc, fcLcb + 8 * 33 + 4, 33);
        // Character property bin table at 0x100.
        put32(table, 0x100, 0x400);
        put32(table, 0x104, 0x600);
        put32(table, 0x108, chpxPage);
        put32(doc, fcLcb + 8 * 12, 0x100);
        put32(doc, fcLcb + 8 * 12 + 4, 12);

        // The container.
        QByteArray file(kSector * 19, '\0');
        const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        for (int i = 0; i < 8; ++i) {
            file[i] = char(signature[i]);
        }
        put16(file, 0x18, 0x3E);
        put16(file, 0x1A, 3);
        put16(file, 0x1C, 0xFFFE);
        put16(file, 0x1E, 9);
        put16(file, 0x20, 6);
        put32(file, 0x2C, 1);
        put32(file, 0x30, 1);
        put32(file, 0x38, 4096);
        put32(file, 0x3C, kEnd);
        put32(file, 0x44, kEnd);
        // The first of the header's 109 FAT sector slots names sector 0; every other slot is
        // marked free.
        put32(file, 0x4C, 0);
        for (int i = 1; i < 109; ++i) {
            put32(file, 0x4C + 4 * i, kFree);
        }
        // Sector 0 is marked as holding the FAT, the directory ends in sector 1, WordDocument runs
        // 2 to 9 and 1Table 10 to 17, each chain closed by kEnd; patches are applied last so they
        // override these.
        std::vector<uint32_t> fat(128, kFree);
        fat[0] = 0xFFFFFFFD;
        fat[1] = kEnd;
        for (uint32_t s = 2; s < 9; ++s) {
            fat[s] = s + 1;
        }
        fat[9] = kEnd;
        for (uint32_t s = 10; s < 17; ++s) {
            fat[s] = s + 1;
        }
        fat[17] = kEnd;
        for (const auto& [index, value] : fatPatches) {
            fat[size_t(index)] = value;
        }
        for (int i = 0; i < 128; ++i) {
            put32(file, kSector + 4 * i, fat[size_t(i)]);
        }
        const int dir = 2 * kSector;
        // Writes one 128-byte directory entry at dir + 128 × index; the stored name length counts
        // a terminating null, so "1Table" stores (6 + 1) × 2 = 14, and an empty name stores 0.
        auto entry = [&](int index, const QString& name, uint8_t type, uint32_t left, uint32_t right, uint32_t child,
                         uint32_t start, uint32_t size) {
            const int e = dir + 128 * index;
            for (qsizetype c = 0; c < name.size(); ++c) {
                put16(file, int(e + 2 * c), name[c].unicode());
            }
            put16(file, e + 0x40, uint16_t(name.isEmpty() ? 0 : (name.size() + 1) * 2));
            file[e + 0x42] = char(type);
            file[e + 0x43] = 1;
            put32(file, e + 0x44, left);
            put32(file, e + 0x48, right);
            put32(file, e + 0x4C, child);
            put32(file, e + 0x74, start);
            put32(file, e + 0x78, size);
        };
        entry(0, QStringLiteral("Root Entry"), 5, kFree, kFree, 1, kEnd, 0);
        entry(1, QStringLiteral("WordDocument"), 2, directoryLoop ? 1 : kFree, 2, kFree, 2, 4096);
        entry(2, QStringLiteral("1Table"), 2, directoryLoop ? 1 : kFree, directoryLoop ? 0 : kFree, kFree, 10, 4096);
        // An unused entry fills the last of the four 128-byte slots in the 512-byte directory
        // sector.
        entry(3, QString(), 0, kFree, kFree, kFree, 0, 0);
        // Sector 2 starts at byte 3 × 512 and sector 10 at 11 × 512, matching the start sectors
        // given in the directory entries.
        file.replace(3 * kSector, doc.size(), doc);
        file.replace(11 * kSector, table.size(), table);
        return file;
    }
};

} // namespace

// Each fixture must render to exactly this Markdown, so any change in run merging or line handling
// shows as a whole-string mismatch.
TEST(Word97Reader, DocumentsWrittenByAWordProcessor)
{
    struct Case {
        const char* file;
        QString expected;
    };
    const std::vector<Case> cases = {
        // The heading's paragraph mark is bold too, so the closing marker lands on the next line.
        {"formatting.doc", "**Title\n**Plain paragraph.\nSome **bold** and *italic* and ***x***.\n中文段落，含**粗体**。"},
        // Derived Italic inherits bold from its base style; "light" turns bold off directly; "styled"
        // is italic through a character style.
        {"styles.doc", "***Both\nLead ****light*\nA *styled* word"},
        // One cell per line; the row ends add nothing.
        {"table.doc", "Before the table.\nName\nAge\nAnn\n30\nAfter the table."},
        // A hyperlink and a page number field: results kept, instructions dropped.
        {"fields.doc", "See Docs now.\nPage 1 ends."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(markdownOf(fixture(c.file)), c.expected) << c.file;
    }
}

// Neighbouring text with equal bold and italic flags comes back as one run, as the second run
// spanning a paragraph break shows.
TEST(Word97Reader, RunsCarryTheirFormattingAndMergeWhenEqual)
{
    const Result<AttributedText> text = Word97DocumentReader::readBytes(fixture("formatting.doc"));
    ASSERT_TRUE(text.ok());
    ASSERT_GE(text.value().size(), 3);
    EXPECT_EQ(text.value()[0], (AttributedRun{"Title\n", true, false}));
    EXPECT_EQ(text.value()[1], (AttributedRun{"Plain paragraph.\nSome ", false, false}));
    EXPECT_EQ(text.value()[2], (AttributedRun{"bold", true, false}));
}

TEST(Word97Reader, EightBitAndUnicodePiecesWithDirectFormatting)
{
    const Result<AttributedText> text = Word97DocumentReader::readBytes(MiniDoc().build());
    ASSERT_TRUE(text.ok()) << text.error().debugDescription.toStdString();
    const AttributedText expected = {
        {QStringLiteral("Plain “quoted” "), false, false},
        {QStringLiteral("Bold中"), true, false},
        {QStringLiteral("7\n"), false, false},
    };
    EXPECT_EQ(text.value(), expected);

    MiniDoc loop;
    loop.directoryLoop = true; // sibling links that point back must not trap the directory walk
    // The loop build must still give the same text as the default build, now rendered as Markdown.
    EXPECT_EQ(markdownOf(loop.build()), QStringLiteral("Plain “quoted” **Bold中**7"));
}

TEST(Word97Reader, DamagedAndUnsupportedFilesAreErrors)
{
    // Each variant changes one MiniDoc field from a good build, so a wrong code points at the
    // check that field reaches.
    const QByteArray good = MiniDoc().build();
    struct Case {
        const char* name;
        QByteArray bytes;
        int code;
    };
    MiniDoc encrypted;
    encrypted.flags |= 0x0100;
    MiniDoc word95;
    word95.nFib = 0x68;
    MiniDoc sectorLoop;
    sectorLoop.fatPatches = {{3, 2}}; // WordDocument's chain runs 2, 3, 2, ...
    MiniDoc fatOutside;
    // Sector 4's successor becomes sector 5000, far past the 19 sectors built.
    fatOutside.fatPatches = {{4, 5000}};
    MiniDoc pieceOutside;
    // 0x0FFFFF00 lies far past the end of the 4096-byte WordDocument stream.
    pieceOutside.unicodeFc = 0x0FFFFF00;
    MiniDoc pageOutside;
    // Page 4000 would start at byte 4000 × 512, well beyond the 4096-byte stream.
    pageOutside.chpxPage = 4000;
    QByteArray noWordStream = good;
    // Directory entry 1 starts at 2 × 512 + 128, the first byte of its name, so its 'W' becomes
    // 'X'.
    noWordStream[2 * 512 + 128] = 'X'; // renames the WordDocument entry

    // Truncating to 5000 of the 9728 bytes cuts WordDocument's last sectors and all of 1Table.
    const std::vector<Case> cases = {
        {"plain text", QByteArray("this is not a Word document").repeated(40), Word97DocumentReader::NotWordDocument},
        {"empty", QByteArray(), Word97DocumentReader::NotWordDocument},
        {"no WordDocument stream", noWordStream, Word97DocumentReader::NotWordDocument},
        {"encrypted", encrypted.build(), Word97DocumentReader::Encrypted},
        {"Word 95", word95.build(), Word97DocumentReader::UnsupportedVersion},
        {"sector chain loop", sectorLoop.build(), Word97DocumentReader::Corrupt},
        {"sector outside the file", fatOutside.build(), Word97DocumentReader::Corrupt},
        {"piece outside its stream", pieceOutside.build(), Word97DocumentReader::Corrupt},
        {"property page outside its stream", pageOutside.build(), Word97DocumentReader::Corrupt},
        {"truncated", good.left(5000), Word97DocumentReader::Corrupt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorCode(c.bytes), c.code) << c.name;
    }
    // Errors also carry the reader's domain and a fixed user-facing description, checked here on
    // the encrypted case.
    const Result<AttributedText> failed = Word97DocumentReader::readBytes(encrypted.build());
    EXPECT_EQ(failed.error().domain, Word97DocumentReader::Domain);
    EXPECT_EQ(failed.error().description, QStringLiteral("无法读取 Word 文档"));
}

TEST(Word97Reader, CorruptedBytesNeverCrash)
{
    // Random damage to real documents: each read ends with text or an error.
    std::mt19937 random(20240601);
    // The fixed seed gives the same damage on every run, so a crash can be reproduced.
    for (const char* name : {"formatting.doc", "styles.doc", "table.doc", "fields.doc"}) {
        const QByteArray original = fixture(name);
        for (int round = 0; round < 300; ++round) {
            QByteArray damaged = original;
            // One to eight bytes are overwritten per round.
            const int changes = 1 + int(random() % 8);
            for (int i = 0; i < changes; ++i) {
                damaged[int(random() % uint32_t(damaged.size()))] = char(random() & 0xFF);
            }
            // Rounds 0, 50, ..., 250, six of the 300, are also truncated at a random length.
            if (round % 50 == 0) {
                damaged.truncate(int(random() % uint32_t(damaged.size())));
            }
            (void)Word97DocumentReader::readBytes(damaged);
        }
    }
    // Getting here without a crash is the pass; the read results are not checked.
    SUCCEED();
}

TEST(Word97Reader, LimitsAndCancellation)
{
    Word97DocumentReader::Options options;
    // With a limit of five characters the first run "Title\n" is cut to "Title", and the result
    // holds nothing else.
    options.maxCharacters = 5;
    const Result<AttributedText> capped = Word97DocumentReader::readBytes(fixture("formatting.doc"), {}, options);
    ASSERT_TRUE(capped.ok());
    EXPECT_EQ(capped.value(), (AttributedText{{"Title", true, false}}));

    const CancelToken cancel = CancelToken::make();
    // Cancelled before the read starts, the reader returns the Cancelled error instead of text.
    cancel.cancel();
    const Result<AttributedText> cancelled = Word97DocumentReader::readBytes(fixture("formatting.doc"), cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, Word97DocumentReader::Cancelled);
}

TEST(Word97Reader, TheExtractorPassesTheReadersErrorOn)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("notes.doc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain text with a .doc name");
    file.close();
    // A .doc name sends even plain text to the Word 97 reader, whose error domain and code come
    // back unchanged; the second file shows the extension match ignores case.
    DocumentTextExtractor extractor(test::extractorConfig());
    const Result<QString> result = extractor.extractMarkdownAndWait(file.fileName());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, Word97DocumentReader::Domain);
    EXPECT_EQ(result.error().code, Word97DocumentReader::NotWordDocument);

    QFile::copy(QStringLiteral(TN_DOC_FIXTURES "/formatting.doc"), dir.filePath("Memo.DOC"));
    const Result<QString> memo = extractor.extractMarkdownAndWait(dir.filePath("Memo.DOC"));
    ASSERT_TRUE(memo.ok());
    EXPECT_TRUE(memo.value().startsWith("**Title\n**Plain paragraph."));
}
