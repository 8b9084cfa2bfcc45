/*
 * Runs XML from a buffer, a device, a file or the beginning of a cut part through one driver loop
 * that turns QXmlStreamReader tokens into XmlEventHandler calls, keeps track of mc:Fallback
 * nesting, and stops on cancel or on the handler's gather limit. streamXmlBeginning feeds the
 * reader block by block and holds back the last bytes. When the device runs dry, endOfCut trims a
 * split character or reference and closes the text with "<", and a syntax error after that is
 * reported as CutShort. Relationship parsing is one handler on the same driver, and the rest are
 * small helpers the converters share.
 */
#include "documents/ooxml_common.h"

#include <QFile>
#include <QXmlStreamReader>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace tn {

namespace {
// Only used when namespace processing is on; without it names stay qualified ("mc:Fallback") and
// no fallback is tracked.
const QString kMarkupCompatibilityNs = QStringLiteral("http://schemas.openxmlformats.org/markup-compatibility/2006");
}

// Runs one reader through a handler.
struct XmlStreamDriver {
    // feed, when given, hands the reader more data once it has read what it had, and says whether there
    // was more.
    static XmlStreamOutcome run(QXmlStreamReader& reader, bool namespaceProcessing, XmlEventHandler& handler,
                                const CancelToken& cancel, const std::function<bool()>& feed = {})
    {
        reader.setNamespaceProcessing(namespaceProcessing);
        // A stack, so that nested fallbacks each pop at their own closing depth.
        std::vector<qint64> fallbackStarts; // element depths at which an mc:Fallback opened
        qint64 depth = 0;
        // Reset so that a handler reused for another stream starts outside any fallback.
        handler.fallbackDepth_ = 0;
        for (;;) {
            if (reader.atEnd()) {
                // A premature end with a feed means the reader has used up what it was given. If
                // feed adds more, reading goes on; if it has nothing left, the loop ends with the
                // error still set.
                if (feed && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed()) {
                    continue;
                }
                break;
            }
            // Checked before every token, so a stop lands between tokens and what the handler
            // gathered so far stands.
            if (cancel.isCancelled()) {
                return XmlStreamOutcome::Cancelled;
            }
            if (handler.gatherLimitReached()) {
                return XmlStreamOutcome::GatherLimitReached;
            }
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                // Counted before the push, so a Fallback opened at depth 3 is stored as 3, which
                // is the depth its own EndElement sees before the decrement.
                ++depth;
                const QStringView name = namespaceProcessing ? reader.name() : reader.qualifiedName();
                if (namespaceProcessing && name == QLatin1String("Fallback") && reader.namespaceUri() == kMarkupCompatibilityNs) {
                    fallbackStarts.push_back(depth);
                    // Set before startElement, so the handler already sees insideFallback for the
                    // Fallback element itself.
                    handler.fallbackDepth_ = static_cast<int>(fallbackStarts.size());
                }
                handler.startElement(name, reader.attributes());
                break;
            }
            case QXmlStreamReader::EndElement:
                handler.endElement(namespaceProcessing ? reader.name() : reader.qualifiedName());
                // The pop comes after endElement, so the closing Fallback is still reported
                // inside. Ends at depth 4 under a Fallback at 3 leave the stack alone.
                if (!fallbackStarts.empty() && fallbackStarts.back() == depth) {
                    fallbackStarts.pop_back();
                    handler.fallbackDepth_ = static_cast<int>(fallbackStarts.size());
                }
                --depth;
                break;
            case QXmlStreamReader::Characters:
                handler.characters(reader.text());
                break;
            default:
                break;
            }
        }
        // Cancel and the gather limit returned earlier; a premature end that no feed could extend
        // lands here as SyntaxError.
        return reader.hasError() ? XmlStreamOutcome::SyntaxError : XmlStreamOutcome::Completed;
    }
};

XmlStreamOutcome streamXml(const QByteArray& data, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel)
{
    QXmlStreamReader reader(data);
    return XmlStreamDriver::run(reader, namespaceProcessing, handler, cancel);
}

XmlStreamOutcome streamXml(QIODevice* device, bool namespaceProcessing, XmlEventHandler& handler,
                           const CancelToken& cancel)
{
    QXmlStreamReader reader(device);
    return XmlStreamDriver::run(reader, namespaceProcessing, handler, cancel);
}

namespace {

// The end of a part cut at any byte, so that the text it ends in can be read: without the bytes of a
// character or of a reference (&amp;) that the cut split, and followed by "<", which ends a text
// (and nothing else: the reader then stops at the end of the data). Encoded as the data is (UTF-8 and
// the like, or UTF-16 by its byte order mark or its first "<").
QByteArray endOfCut(QByteArray tail, const QByteArray& start)
{
    // UTF-16 is recognised by its byte order mark or by "<" paired with a zero byte in the first
    // two bytes; anything else is treated as a byte-oriented encoding.
    const bool utf16le = start.startsWith("\xFF\xFE") || start.startsWith(QByteArray("<\0", 2));
    const bool utf16be = start.startsWith("\xFE\xFF") || start.startsWith(QByteArray("\0<", 2));
    if (utf16le || utf16be) {
        tail.chop(tail.size() % 2);
        const auto unit = [&](qsizetype i) {
            // Reads code unit i in the byte order found, e.g. "<\0" in little-endian gives 0x003C.
            const auto hi = static_cast<unsigned char>(tail[i * 2 + (utf16le ? 1 : 0)]);
            const auto lo = static_cast<unsigned char>(tail[i * 2 + (utf16le ? 0 : 1)]);
            return static_cast<char16_t>(hi << 8 | lo);
        };
        qsizetype units = tail.size() / 2;
        // A trailing high surrogate is missing its low half, so it is dropped.
        if (units > 0 && QChar::isHighSurrogate(unit(units - 1))) {
            --units;
        }
        // Looking back at most 32 units, an "&" with no ";", "<" or ">" after it begins a
        // reference the cut split, so the text is cut at it: "a &am" becomes "a ".
        for (qsizetype i = units - 1; i >= 0 && units - i <= 32; --i) {
            const char16_t c = unit(i);
            if (c == u';' || c == u'<' || c == u'>') {
                break;
            }
            if (c == u'&') {
                units = i;
                break;
            }
        }
        tail.truncate(units * 2);
        return tail + (utf16le ? QByteArray("<\0", 2) : QByteArray("\0<", 2));
    }
    // A character's bytes: a lead byte and as many continuation bytes as it announces.
    for (qsizetype i = tail.size() - 1; i >= 0 && tail.size() - i <= 4; --i) {
        const auto byte = static_cast<unsigned char>(tail[i]);
        if ((byte & 0xC0) == 0x80) {
            continue;
        }
        // If the lead announces more bytes than remain, it is dropped. With a tail ending E2 82, i
        // lands on E2, 2 < 3, and the tail is cut before E2. An ASCII last byte has length 1, and
        // nothing is cut.
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (tail.size() - i < length) {
            tail.truncate(i);
        }
        break;
    }
    // Same split-reference rule as for UTF-16, on single bytes.
    for (qsizetype i = tail.size() - 1; i >= 0 && tail.size() - i <= 32; --i) {
        const char c = tail[i];
        if (c == ';' || c == '<' || c == '>') {
            break;
        }
        if (c == '&') {
            tail.truncate(i);
            break;
        }
    }
    return tail + '<';
}

} // namespace

XmlStreamOutcome streamXmlBeginning(QIODevice* device, bool namespaceProcessing, XmlEventHandler& handler,
                                    const CancelToken& cancel)
{
    // Fed block by block; the last bytes are held back until it is known where the data ends.
    constexpr qint64 kBlock = 64 * 1024;
    // 64 bytes held back cover the 32-unit reference window of endOfCut even in UTF-16.
    constexpr qsizetype kHeld = 64;
    QXmlStreamReader reader;
    QByteArray start;
    QByteArray held;
    // Set once the device has given an empty read and the cut end was added; after that feed
    // returns false.
    bool spent = false;
    const auto feed = [&] {
        while (!spent) {
            const QByteArray block = device->read(kBlock);
            if (block.isEmpty()) {
                // An empty read is taken as the end of the data: the held bytes get their cut end
                // and go to the reader.
                reader.addData(endOfCut(std::exchange(held, QByteArray()), start));
                spent = true;
                return true;
            }
            held += block;
            if (start.size() < 2) {
                // Taken once two bytes are held, for endOfCut's encoding test.
                start = held.left(2);
            }
            // Whole pairs of bytes: the reader finds the encoding of UTF-16 data in its first piece.
            const qsizetype ready = (held.size() - kHeld) / 2 * 2;
            if (ready > 0) {
                reader.addData(held.left(ready));
                held.remove(0, ready);
                return true;
            }
        }
        return false;
    };
    // The reader starts empty, and run calls feed only after a premature end, so the first data
    // goes in now.
    feed();
    const XmlStreamOutcome outcome = XmlStreamDriver::run(reader, namespaceProcessing, handler, cancel, feed);
    // After the cut end was added, a syntax error comes from the cut, not from the part.
    return outcome == XmlStreamOutcome::SyntaxError && spent ? XmlStreamOutcome::CutShort : outcome;
}

XmlStreamOutcome streamXmlFile(const QString& path, bool namespaceProcessing, XmlEventHandler& handler,
                               const CancelToken& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened is reported the same way as unreadable content.
        return XmlStreamOutcome::SyntaxError;
    }
    return streamXml(&file, namespaceProcessing, handler, cancel);
}

std::optional<QString> xmlAttribute(const QXmlStreamAttributes& attributes, QLatin1String qualifiedName)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        // Matched against the name as written, prefix included, and the first match wins.
        if (attribute.qualifiedName() == qualifiedName) {
            return attribute.value().toString();
        }
    }
    return std::nullopt;
}

qint64 parseXmlInteger(const std::optional<QString>& value)
{
    if (!value) {
        return 0;
    }
    const QString& s = *value;
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    // An empty string or a lone sign gives 0.
    if (i == s.size()) {
        return 0;
    }
    // Accumulate negatively so that the minimum value fits.
    qint64 result = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // Any other character, spaces included, gives 0.
        if (c < u'0' || c > u'9') {
            return 0;
        }
        const int digit = c - u'0';
        // result stays at or below 0. Division truncating toward zero makes this exactly "result *
        // 10 - digit ≥ min", so an overflowing number gives 0 instead of wrapping.
        if (result < (std::numeric_limits<qint64>::min() + digit) / 10) {
            return 0;
        }
        result = result * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" reaches min here and has no positive form, so it gives 0;
        // "-9223372036854775808" is kept.
        if (result == std::numeric_limits<qint64>::min()) {
            return 0;
        }
        result = -result;
    }
    return result;
}

namespace {

// Each Relationship counts as one gathered item, so kMaxRelationships caps entries, not
// characters.
class RelationshipHandler final : public XmlEventHandler {
public:
    Relationships relationships;

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override
    {
        // Namespace processing is off for it, so only an unprefixed "Relationship" matches.
        if (name != QLatin1String("Relationship")) {
            return;
        }
        const QString id = xmlAttribute(attributes, QLatin1String("Id")).value_or(QString());
        const QString target = xmlAttribute(attributes, QLatin1String("Target")).value_or(QString());
        // Entries missing Id or Target are skipped; a repeated Id replaces the earlier target.
        if (!id.isEmpty() && !target.isEmpty()) {
            relationships.insert(id, target);
            noteGathered(1);
        }
    }
    void endElement(QStringView) override {}
    void characters(QStringView) override {}
};

} // namespace

// Far more relationships than any document has; a hostile part stops there.
constexpr qint64 kMaxRelationships = 100000;

Relationships parseRelationshipsXml(const QByteArray& xml, const CancelToken& cancel)
{
    RelationshipHandler handler;
    handler.setGatherLimit(kMaxRelationships);
    // The outcome is ignored: whatever was gathered before an error, cancel or the limit is
    // returned.
    streamXml(xml, false, handler, cancel);
    return handler.relationships;
}

Relationships parseRelationships(const QString& path, const CancelToken& cancel)
{
    RelationshipHandler handler;
    handler.setGatherLimit(kMaxRelationships);
    streamXmlFile(path, false, handler, cancel);
    return handler.relationships;
}

QString imagePlaceholderText(const QString& relID)
{
    return QStringLiteral("<!--IMG:") + relID + QStringLiteral("-->");
}

void removeImagePlaceholders(QString& markdown, const QList<ImagePlaceholder>& placeholders)
{
    for (const ImagePlaceholder& entry : placeholders) {
        // QString::remove drops every occurrence, so a picture referenced twice loses both
        // markers.
        markdown.remove(entry.placeholder);
    }
}

QString flattenParagraphText(const QString& buffer)
{
    QString text = buffer.trimmed();
    // Trimmed first, so only inner line feeds become spaces.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString flattenCellText(const QString& buffer, bool escapePipes)
{
    QString text = flattenParagraphText(buffer);
    if (escapePipes) {
        text.replace(QLatin1String("|"), QLatin1String("\\|"));
    }
    return text;
}

void tableToMarkdown(QList<QStringList>& rows, QString& markdown)
{
    if (rows.isEmpty()) {
        return;
    }
    QString table;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (const QString& cell : rows[r]) {
            table += QStringLiteral("| ") + cell + QLatin1Char(' ');
        }
        table += QStringLiteral("|\n");
        if (r == 0) {
            // The separator's width comes from row 0; rows with more or fewer cells are written as
            // they are.
            for (qsizetype c = 0; c < rows[0].size(); ++c) {
                table += QStringLiteral("| --- ");
            }
            table += QStringLiteral("|\n");
        }
    }
    table += QLatin1Char('\n');
    markdown += table;
    // Emptied so that the caller's next table starts fresh.
    rows.clear();
}

} // namespace tn
