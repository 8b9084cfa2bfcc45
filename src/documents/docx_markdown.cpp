/*
 * Turns a Word package's main document into Markdown. DOCXNumberingParser reads the numbering part
 * first: it links each numbering instance to an abstract definition and that definition's
 * per-level formats, and numberingMap joins the two at the end. That map and the relationships are
 * handed to DOCXMarkdownParser, which gets start, end and character events. It keeps one open
 * paragraph and one open table, moving outer ones aside onto stacks while nested ones are read.
 * Finished paragraphs and tables go into markdown_. convertDocument streams the part, writes what
 * an early stop left open, then removes the picture placeholders and sets the result flags.
 */
#include "documents/docx_markdown.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>

namespace tn {

namespace {

// Exact, case-sensitive comparison of an element name with an ASCII literal.
bool is(QStringView name, const char* literal)
{
    return name == QLatin1String(literal);
}

// The OOXML on/off type: an absent value is on; "0", "false" and "off" are off.
bool onOffValue(const QXmlStreamAttributes& attributes)
{
    // No w:val attribute means on, as for a bare <w:b/>.
    const std::optional<QString> value = xmlAttribute(attributes, QLatin1String("w:val"));
    if (!value) {
        return true;
    }
    // "0" must match exactly, while "false" and "off" match in any case, so "FALSE" is off; every
    // other value, "1", "true" and "on" included, is on.
    return !(*value == QLatin1String("0") || value->compare(QLatin1String("false"), Qt::CaseInsensitive) == 0
             || value->compare(QLatin1String("off"), Qt::CaseInsensitive) == 0);
}

// List levels 0-8 are all the format defines; anything outside is clamped so indentation stays bounded.
constexpr qint64 kMaxListLevel = 8;

} // namespace

// ---- numbering ----

void DOCXNumberingParser::startElement(QStringView name, const QXmlStreamAttributes& attributes)
{
    // Levels read from here on are recorded under this abstract definition until a num element
    // clears it.
    if (is(name, "abstractNum")) {
        currentAbstractID_ = xmlAttribute(attributes, QLatin1String("w:abstractNumId")).value_or(QString());
    } else if (is(name, "num")) {
        // Clearing the abstract id keeps lvl elements inside a num from being recorded under the
        // previous abstract definition.
        currentAbstractID_.clear();
        const QString numId = xmlAttribute(attributes, QLatin1String("w:numId")).value_or(QString());
        if (!numId.isEmpty()) {
            // The instance id waits here until its abstractNumId child names the definition it
            // uses.
            pendingNumId_ = numId;
        }
    } else if (is(name, "abstractNumId")) {
        if (const auto value = xmlAttribute(attributes, QLatin1String("w:val"))) {
            // Only the first abstractNumId after a num links it, because pending is cleared at
            // once. Without a pending instance, the value becomes the definition that later levels
            // are recorded under.
            if (!pendingNumId_.isEmpty()) {
                numToAbstract_.insert(pendingNumId_, *value);
                pendingNumId_.clear();
            } else {
                currentAbstractID_ = *value;
            }
        }
    } else if (is(name, "lvl")) {
        currentLevel_ = parseXmlInteger(xmlAttribute(attributes, QLatin1String("w:ilvl")));
        // Cleared so that a level without a numFmt child stores an empty format, not the previous
        // level's.
        currentNumFmt_.clear();
    } else if (is(name, "numFmt")) {
        // A numFmt without w:val counts as a bullet.
        currentNumFmt_ = xmlAttribute(attributes, QLatin1String("w:val")).value_or(QStringLiteral("bullet"));
    }
}

void DOCXNumberingParser::endElement(QStringView name)
{
    // A repeated level index in one definition replaces the earlier one. Each level recorded
    // counts one toward the gather limit set by the entry points.
    if (is(name, "lvl") && !currentAbstractID_.isEmpty()) {
        abstractFormats_[currentAbstractID_].insert(currentLevel_, currentNumFmt_);
        noteGathered(1);
    }
}

// The join happens only here, so num and abstractNum elements may come in either order. An
// instance whose definition recorded no levels maps to an empty hash, which flushParagraph then
// treats as bullets.
DOCXNumberingMap DOCXNumberingParser::numberingMap() const
{
    DOCXNumberingMap result;
    for (auto it = numToAbstract_.cbegin(); it != numToAbstract_.cend(); ++it) {
        result.insert(it.key(), abstractFormats_.value(it.value()));
    }
    return result;
}

// Far more list levels than any document defines; a hostile part stops there.
constexpr qint64 kMaxNumberingLevels = 100000;

DOCXNumberingMap parseNumberingXml(const QByteArray& xml, const CancelToken& cancel)
{
    DOCXNumberingParser parser;
    // The limit is set before streaming so that it applies from the first level.
    parser.setGatherLimit(kMaxNumberingLevels);
    streamXml(xml, true, parser, cancel);
    return parser.numberingMap();
}

DOCXNumberingMap parseNumbering(const QString& path, const CancelToken& cancel)
{
    DOCXNumberingParser parser;
    parser.setGatherLimit(kMaxNumberingLevels);
    streamXmlFile(path, true, parser, cancel);
    return parser.numberingMap();
}

// Lower-casing and removing spaces makes "Heading 3" into "heading3": its size is 7+1 and it
// starts with the prefix, so the result is 3. "Heading10" is one character too long and gives
// none, as do the digits 0, 7, 8 and 9.
std::optional<int> headingLevel(const QString& styleId)
{
    QString key = styleId.toLower();
    key.remove(QLatin1Char(' '));
    if (key == QLatin1String("title") || key == QStringLiteral("标题")) {
        return 1;
    }
    for (const QString& prefix : {QStringLiteral("heading"), QStringLiteral("标题")}) {
        if (key.size() == prefix.size() + 1 && key.startsWith(prefix)) {
            const QChar digit = key.back();
            if (digit >= QLatin1Char('1') && digit <= QLatin1Char('6')) {
                // The digit's code minus that of '0' gives its value, e.g. '4' gives 4.
                return digit.unicode() - u'0';
            }
        }
    }
    return std::nullopt;
}

// ---- document ----

DOCXMarkdownParser::DOCXMarkdownParser(QString wordDirectory, Relationships relationships, DOCXNumberingMap numberingMap)
    : wordDirectory_(std::move(wordDirectory))
    , relationships_(std::move(relationships))
    , numberingMap_(std::move(numberingMap))
{
}

void DOCXMarkdownParser::startElement(QStringView name, const QXmlStreamAttributes& attributes)
{
    if (insideFallback()) {
        // The fallback repeats content already read from the choice; only its pictures are counted.
        if (is(name, "imagedata")) {
            if (const auto id = xmlAttribute(attributes, QLatin1String("r:id"))) {
                addImagePlaceholder(*id);
            }
        }
        return;
    }
    if (is(name, "body")) {
        inBody_ = true;
    } else if (is(name, "p")) {
        // A frame is pushed for every p, even one outside the body and any cell, so each end tag
        // pops its own frame. Only a started frame writes anything.
        ParagraphFrame frame;
        if (inBody_ || table_.inCell) {
            frame.started = true;
            if (paragraph_.open) {
                // A paragraph opening inside an open one moves the outer one into the frame, and
                // the end tag restores it.
                frame.suspended = std::move(paragraph_);
            }
            paragraph_ = Paragraph{};
            paragraph_.open = true;
        }
        paragraphFrames_.push_back(std::move(frame));
    } else if (is(name, "pStyle")) {
        paragraph_.style = xmlAttribute(attributes, QLatin1String("w:val")).value_or(QString());
    } else if (is(name, "numId")) {
        paragraph_.numId = xmlAttribute(attributes, QLatin1String("w:val")).value_or(QString());
    } else if (is(name, "ilvl")) {
        paragraph_.level = parseXmlInteger(xmlAttribute(attributes, QLatin1String("w:val")));
    } else if (is(name, "hyperlink")) {
        paragraph_.inHyperlink = true;
        paragraph_.hyperlinkId = xmlAttribute(attributes, QLatin1String("r:id")).value_or(QString());
        paragraph_.hyperlinkBuffer.clear();
    } else if (is(name, "r")) {
        // Bold and italic are reset when each run starts, so b or i elements read before a run do
        // not carry into it.
        paragraph_.inRun = true;
        paragraph_.runBold = false;
        paragraph_.runItalic = false;
    } else if (is(name, "b")) {
        paragraph_.runBold = onOffValue(attributes);
    } else if (is(name, "i")) {
        paragraph_.runItalic = onOffValue(attributes);
    } else if (is(name, "t")) {
        // Text is gathered until the t element ends, and only then formatted as one piece.
        inText_ = true;
        textBuffer_.clear();
    } else if (is(name, "tab")) {
        // Tab stop definitions in paragraph properties are also called "tab"; only a run's tab is text.
        if (paragraph_.inRun) {
            appendToCurrentBuffer(QStringLiteral("\t"));
        }
    } else if (is(name, "br") || is(name, "cr")) {
        if (paragraph_.inRun) {
            appendToCurrentBuffer(QStringLiteral("\n"));
        }
    } else if (is(name, "tbl")) {
        // A nested table moves the enclosing one onto the stack. tableDepth_ counts every open
        // table, the outermost included.
        if (tableDepth_ > 0) {
            suspendedTables_.push_back(std::move(table_));
        }
        table_ = Table{};
        ++tableDepth_;
    } else if (is(name, "tr")) {
        table_.currentRow.clear();
    } else if (is(name, "tc")) {
        table_.inCell = true;
        table_.cell.clear();
    } else if (is(name, "blip")) {
        // DrawingML pictures name their relationship in r:embed, and VML pictures in r:id (below).
        // Both leave a placeholder.
        if (const auto id = xmlAttribute(attributes, QLatin1String("r:embed"))) {
            addImagePlaceholder(*id);
        }
    } else if (is(name, "imagedata")) {
        if (const auto id = xmlAttribute(attributes, QLatin1String("r:id"))) {
            addImagePlaceholder(*id);
        }
    }
}

void DOCXMarkdownParser::endElement(QStringView name)
{
    if (insideFallback()) {
        return;
    }
    // Bold and italic are applied only now, to the whole text of this t element.
    if (is(name, "t")) {
        inText_ = false;
        appendRunText(textBuffer_);
    } else if (is(name, "r")) {
        paragraph_.inRun = false;
    } else if (is(name, "hyperlink")) {
        paragraph_.inHyperlink = false;
        // The link text was already counted when it was buffered, so it goes straight into the
        // cell or paragraph, bypassing appendToCurrentBuffer. With buffer "see" and target T the
        // piece is "[see](T)". An id with no relationship leaves the plain text.
        if (!paragraph_.hyperlinkBuffer.isEmpty()) {
            const QString target = relationships_.value(paragraph_.hyperlinkId);
            const QString piece = target.isEmpty()
                ? paragraph_.hyperlinkBuffer
                : QLatin1Char('[') + paragraph_.hyperlinkBuffer + QStringLiteral("](") + target + QLatin1Char(')');
            if (table_.inCell) {
                table_.cell.append(piece);
            } else {
                paragraph_.buffer += piece;
            }
        }
        paragraph_.hyperlinkBuffer.clear();
    } else if (is(name, "p")) {
        // An end tag with no frame of its own is ignored.
        if (paragraphFrames_.empty()) {
            return;
        }
        ParagraphFrame frame = std::move(paragraphFrames_.back());
        paragraphFrames_.pop_back();
        // A paragraph outside the body and any cell buffered nothing of its own and is dropped.
        if (!frame.started) {
            return;
        }
        flushParagraph();
        if (table_.inCell) {
            table_.cell.endParagraph();
        }
        if (frame.suspended) {
            paragraph_ = std::move(*frame.suspended);
        }
    } else if (is(name, "tc")) {
        table_.inCell = false;
        // The second argument is true only for a cell of the outermost table.
        table_.currentRow.append(flattenCellText(table_.cell.text, tableDepth_ <= 1));
        table_.cell.clear();
    } else if (is(name, "tr")) {
        // Rows are appended as they are, however many cells each one has.
        table_.rows.append(table_.currentRow);
    } else if (is(name, "tbl")) {
        endTable();
    } else if (is(name, "body")) {
        inBody_ = false;
    }
}

void DOCXMarkdownParser::characters(QStringView text)
{
    if (inText_ && !insideFallback()) {
        textBuffer_ += withinGatherLimit(text);
    }
}

// Ends open elements in the order their end tags would have come: pending text, then the
// hyperlink, then paragraphs from the innermost outward, then tables.
void DOCXMarkdownParser::flushOpenContent()
{
    if (inText_) {
        inText_ = false;
        appendRunText(textBuffer_);
    }
    if (paragraph_.inHyperlink) {
        endElement(u"hyperlink");
    }
    // The innermost paragraph first; suspended outer ones follow with what they held.
    while (paragraph_.open) {
        flushParagraph();
        if (table_.inCell) {
            table_.cell.endParagraph();
        }
        std::optional<Paragraph> outer;
        // Frames that hold no outer paragraph are discarded until one that does is found. When
        // none is left, paragraph_ stays closed and the loop ends.
        while (!paragraphFrames_.empty() && !outer) {
            outer = std::move(paragraphFrames_.back().suspended);
            paragraphFrames_.pop_back();
        }
        if (outer) {
            paragraph_ = std::move(*outer);
        }
    }
    // Each open table has its cell and non-empty row closed before endTable. endTable writes the
    // outermost table, or folds an inner one into the table around it.
    while (tableDepth_ > 0) {
        if (table_.inCell) {
            endElement(u"tc");
        }
        if (!table_.currentRow.isEmpty()) {
            endElement(u"tr");
        }
        endTable();
    }
}

// The depth is guarded so that an unmatched end tag cannot drive it below zero.
void DOCXMarkdownParser::endTable()
{
    if (tableDepth_ > 0) {
        --tableDepth_;
    }
    if (suspendedTables_.empty()) {
        // The outermost table is written as a Markdown table and the table state is reset.
        tableToMarkdown(table_.rows, markdown_);
        table_ = Table{};
        return;
    }
    Table inner = std::move(table_);
    table_ = std::move(suspendedTables_.back());
    suspendedTables_.pop_back();
    // An inner table that is not inside a cell of the outer one is written as a table of its own.
    if (!table_.inCell) {
        tableToMarkdown(inner.rows, markdown_);
        return;
    }
    // Inside a cell, the inner table's non-empty cells are joined by spaces into one paragraph of
    // the outer cell: rows [["a",""],["b"]] give "a b".
    QStringList cells;
    for (const QStringList& row : inner.rows) {
        for (const QString& cell : row) {
            if (!cell.isEmpty()) {
                cells << cell;
            }
        }
    }
    table_.cell.append(cells.join(QLatin1Char(' ')));
    table_.cell.endParagraph();
}

// Bold wraps first and italic outside it, so bold italic "x" becomes "***x***".
void DOCXMarkdownParser::appendRunText(QString text)
{
    if (paragraph_.runBold) {
        text = QStringLiteral("**") + text + QStringLiteral("**");
    }
    if (paragraph_.runItalic) {
        text = QLatin1Char('*') + text + QLatin1Char('*');
    }
    appendToCurrentBuffer(text);
}

void DOCXMarkdownParser::appendToCurrentBuffer(const QString& text)
{
    // The count includes the emphasis markers added by appendRunText.
    noteGathered(text.size());
    // An open hyperlink takes the text first, then a table cell, then the paragraph.
    if (paragraph_.inHyperlink) {
        paragraph_.hyperlinkBuffer += text;
    } else if (table_.inCell) {
        table_.cell.append(text);
    } else {
        paragraph_.buffer += text;
    }
}

void DOCXMarkdownParser::addImagePlaceholder(const QString& relID)
{
    // The placeholder is recorded together with its relationship id so the caller can remove it
    // later. It skips the hyperlink buffer and the gathered count.
    const QString placeholder = imagePlaceholderText(relID);
    imagePlaceholders_.append({placeholder, relID});
    if (table_.inCell) {
        table_.cell.append(placeholder);
    } else {
        paragraph_.buffer += placeholder;
    }
}

void DOCXMarkdownParser::flushParagraph()
{
    // The paragraph is marked closed first, which is what ends the loop in flushOpenContent.
    paragraph_.open = false;
    const QString text = flattenParagraphText(paragraph_.buffer);
    paragraph_.buffer.clear();
    // A paragraph that flattens to nothing writes nothing.
    if (text.isEmpty()) {
        return;
    }
    // A heading style wins over numbering. Level 2 with text "Intro" gives "## Intro\n\n".
    if (const std::optional<int> level = headingLevel(paragraph_.style)) {
        markdown_ += QString(*level, QLatin1Char('#')) + QLatin1Char(' ') + text + QStringLiteral("\n\n");
        return;
    }
    // Numbering id 0 means "no numbering" in the format: such a paragraph is not a list item.
    if (paragraph_.numId.isEmpty() || paragraph_.numId == QLatin1String("0")) {
        markdown_ += text + QStringLiteral("\n\n");
        return;
    }
    // The level is clamped to 0–8, and the format defaults to bullet for an unknown instance or
    // level. "decimal" becomes "1." and every other format becomes "-". Indentation is four spaces
    // per level, so level 2 gets eight spaces. A single newline keeps consecutive items in one
    // list.
    const qint64 level = std::clamp<qint64>(paragraph_.level, 0, kMaxListLevel);
    const QString format = numberingMap_.value(paragraph_.numId).value(level, QStringLiteral("bullet"));
    const QString marker = format == QLatin1String("decimal") ? QStringLiteral("1.") : QStringLiteral("-");
    markdown_ += QString(static_cast<qsizetype>(level) * 4, QLatin1Char(' ')) + marker + QLatin1Char(' ') + text
        + QLatin1Char('\n');
}

namespace {

// The main document (streamed by `stream`) through the parser, its picture markers taken out again.
DOCXConversion convertDocument(const std::function<XmlStreamOutcome(XmlEventHandler&)>& stream,
                               const QString& wordDirectory, Relationships relationships, DOCXNumberingMap numbering,
                               const CancelToken& cancel, qint64 gatherLimit)
{
    DOCXConversion result;
    DOCXMarkdownParser parser(wordDirectory, std::move(relationships), std::move(numbering));
    parser.setGatherLimit(gatherLimit);
    const XmlStreamOutcome outcome = stream(parser);
    // Cancellation is taken from the stream's outcome or from the token itself.
    result.cancelled = outcome == XmlStreamOutcome::Cancelled || cancel.isCancelled();
    result.truncated = outcome == XmlStreamOutcome::GatherLimitReached;
    // Content is flushed only when the gather limit or a cut input stopped the stream. Whatever a
    // syntax error or a cancellation left open is not written.
    if (result.truncated || outcome == XmlStreamOutcome::CutShort) {
        parser.flushOpenContent();
    }
    result.markdown = parser.markdown();
    // The count is taken before the placeholders are removed from the text.
    result.placeholderCount = parser.imagePlaceholders().size();
    removeImagePlaceholders(result.markdown, parser.imagePlaceholders());
    // Malformed XML keeps what came before the error; with nothing before it, the document is unreadable
    // (a part of entity tricks, say), not an empty one.
    result.unreadable = outcome == XmlStreamOutcome::SyntaxError && result.markdown.trimmed().isEmpty()
        && result.placeholderCount == 0;
    return result;
}

} // namespace

DOCXConversion convertDOCXParts(const QByteArray& documentXml, const QByteArray& relationshipsXml,
                                const QByteArray& numberingXml, const CancelToken& cancel, qint64 gatherLimit)
{
    // The word directory is empty here. Relationships and numbering are parsed before the lambda
    // streams the main document.
    return convertDocument([&](XmlEventHandler& parser) { return streamXml(documentXml, true, parser, cancel); }, QString(),
                           parseRelationshipsXml(relationshipsXml, cancel), parseNumberingXml(numberingXml, cancel),
                           cancel, gatherLimit);
}

bool isDOCXPart(const QString& part)
{
    // Exact, case-sensitive paths with forward slashes.
    return part == QLatin1String("word/document.xml") || part == QLatin1String("word/_rels/document.xml.rels")
        || part == QLatin1String("word/numbering.xml");
}

std::optional<DOCXConversion> convertDOCXFolder(const QString& folder, const CancelToken& cancel, qint64 gatherLimit,
                                                bool documentCut)
{
    const QString word = QDir(folder).filePath(QStringLiteral("word"));
    // Relationships and numbering are read before the document is opened. A missing numbering part
    // gives an empty map.
    Relationships relationships = parseRelationships(word + QStringLiteral("/_rels/document.xml.rels"), cancel);
    DOCXNumberingMap numbering = parseNumbering(word + QStringLiteral("/numbering.xml"), cancel);
    QFile document(word + QStringLiteral("/document.xml"));
    // Only an unreadable main document makes the result absent.
    if (!document.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return convertDocument(
        [&](XmlEventHandler& parser) {
            // With documentCut, streamXmlBeginning reads the document; otherwise streamXml does.
            return documentCut ? streamXmlBeginning(&document, true, parser, cancel) : streamXml(&document, true, parser, cancel);
        },
        word, std::move(relationships), std::move(numbering), cancel, gatherLimit);
}

} // namespace tn
