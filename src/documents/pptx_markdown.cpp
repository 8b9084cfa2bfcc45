/*
 * Converts PresentationML slides to Markdown by feeding each slide's XML events to
 * PPTXSlideParser. The parser keeps flags for shape, text body, paragraph, run, text and table
 * cell, and sends text either to a paragraph buffer or to the current table cell. Closing a
 * paragraph writes it with a list or heading prefix, and closing a table writes its rows through
 * tableToMarkdown. convertSlide runs one fresh parser, flushes whatever an interrupted stream left
 * open, and strips the picture markers. convertPPTXFolder walks an unpacked package's slides in
 * natural name order, gives each slide the part of the gather limit still unused, and joins the
 * results with horizontal rules.
 */
#include "documents/pptx_markdown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace tn {

namespace {
// Compares the whole name with a Latin-1 literal. No prefix handling is done here.
bool is(QStringView name, const char* literal)
{
    return name == QLatin1String(literal);
}
} // namespace

PPTXSlideParser::PPTXSlideParser(QString slideDirectory, Relationships relationships)
    : slideDirectory_(std::move(slideDirectory))
    , relationships_(std::move(relationships))
{
}

void PPTXSlideParser::startElement(QStringView name, const QXmlStreamAttributes& attributes)
{
    // Every start tag is ignored while insideFallback() holds, so the fallback branch cannot
    // overwrite state set by the branch before it.
    if (insideFallback()) {
        return; // repeats what the choice before it holds
    }
    // A new shape starts as non-title. Only a later ph with type title or ctrTitle marks it, and
    // the flag then holds for every paragraph of the shape until the next sp.
    if (is(name, "sp")) {
        inShape_ = true;
        shapeIsTitle_ = false;
    } else if (is(name, "ph")) {
        const QString type = xmlAttribute(attributes, QLatin1String("type")).value_or(QString());
        if (type == QLatin1String("title") || type == QLatin1String("ctrTitle")) {
            shapeIsTitle_ = true;
        }
    } else if (is(name, "txBody")) {
        inTextBody_ = true;
    } else if (is(name, "p")) {
        // Paragraphs outside a text body are ignored. A new paragraph drops buffered text and the
        // previous paragraph's bullet and numbering, because those come from its own properties.
        if (inTextBody_) {
            inParagraph_ = true;
            paragraphBuffer_.clear();
            bulletChar_.reset();
            autoNumType_.reset();
        }
    } else if (is(name, "buChar")) {
        // Only the presence of the bullet matters to flushParagraph, which always writes "- ". A
        // buChar without a char attribute still counts.
        bulletChar_ = xmlAttribute(attributes, QLatin1String("char")).value_or(QStringLiteral("•"));
    } else if (is(name, "buAutoNum")) {
        autoNumType_ = xmlAttribute(attributes, QLatin1String("type")).value_or(QStringLiteral("arabicParenR"));
    } else if (is(name, "r")) {
        // Bold and italic are reset for each run. An element named b or i inside the run then sets
        // its flag.
        inRun_ = true;
        runBold_ = false;
        runItalic_ = false;
    } else if (is(name, "b")) {
        runBold_ = true;
    } else if (is(name, "i")) {
        runItalic_ = true;
    } else if (is(name, "t")) {
        // Text is collected until </t>, so the whole string gets a single pair of emphasis
        // markers.
        inText_ = true;
        textBuffer_.clear();
    } else if (is(name, "br")) {
        // A line break inside a paragraph keeps the words on both sides apart.
        if (inParagraph_) {
            appendToCurrentBuffer(QStringLiteral("\n"));
        }
    } else if (is(name, "tbl")) {
        inTable_ = true;
        tableRows_.clear();
    } else if (is(name, "tr")) {
        currentRow_.clear();
    } else if (is(name, "tc")) {
        inCell_ = true;
        cell_.clear();
    } else if (is(name, "blip")) {
        // Only pictures with an r:embed id leave a marker. The marker goes into the paragraph or
        // cell text and is recorded so convertSlide can remove it later.
        if (const auto id = xmlAttribute(attributes, QLatin1String("r:embed"))) {
            addImagePlaceholder(*id);
        }
    }
}

void PPTXSlideParser::endElement(QStringView name)
{
    if (insideFallback()) {
        return;
    }
    if (is(name, "t")) {
        inText_ = false;
        appendRunText(textBuffer_);
    } else if (is(name, "r")) {
        inRun_ = false;
    } else if (is(name, "p")) {
        // Inside a cell, appendToCurrentBuffer sent the text to cell_, so paragraphBuffer_ holds
        // none of it. endParagraph marks the boundary within the cell instead.
        flushParagraph();
        if (inCell_) {
            cell_.endParagraph();
        }
    } else if (is(name, "tc")) {
        inCell_ = false;
        // The cell's text is flattened to one Markdown cell value before it joins the row.
        currentRow_.append(flattenCellText(cell_.text, true));
        cell_.clear();
    } else if (is(name, "tr")) {
        tableRows_.append(currentRow_);
    } else if (is(name, "tbl")) {
        tableToMarkdown(tableRows_, markdown_);
    } else if (is(name, "txBody")) {
        inTextBody_ = false;
    } else if (is(name, "sp")) {
        inShape_ = false;
    }
}

void PPTXSlideParser::characters(QStringView text)
{
    if (inText_ && !insideFallback()) {
        // Only characters inside a t element are kept, and they pass through withinGatherLimit
        // first.
        textBuffer_ += withinGatherLimit(text);
    }
}

void PPTXSlideParser::appendRunText(QString text)
{
    if (runBold_) {
        // Bold wraps first and italic outside it. A bold italic run "x" becomes "**x**" and then
        // "***x***".
        text = QStringLiteral("**") + text + QStringLiteral("**");
    }
    if (runItalic_) {
        text = QLatin1Char('*') + text + QLatin1Char('*');
    }
    appendToCurrentBuffer(text);
}

void PPTXSlideParser::appendToCurrentBuffer(const QString& text)
{
    // Every piece of text is counted toward the gather limit here, including image markers and
    // line breaks.
    noteGathered(text.size());
    if (inCell_) {
        cell_.append(text);
    } else {
        paragraphBuffer_ += text;
    }
}

void PPTXSlideParser::addImagePlaceholder(const QString& relID)
{
    const QString placeholder = imagePlaceholderText(relID);
    imagePlaceholders_.append({placeholder, relID});
    appendToCurrentBuffer(placeholder);
}

void PPTXSlideParser::flushParagraph()
{
    inParagraph_ = false;
    const QString text = flattenParagraphText(paragraphBuffer_);
    // A paragraph with no text after flattening writes nothing, not even blank lines.
    if (text.isEmpty()) {
        return;
    }
    QString prefix;
    // A bullet wins over numbering, and numbering wins over a title. Every numbered item gets "1.
    // " whatever its type, and a bulleted title paragraph becomes a list item rather than a
    // heading.
    if (bulletChar_) {
        prefix = QStringLiteral("- ");
    } else if (autoNumType_) {
        prefix = QStringLiteral("1. ");
    } else if (shapeIsTitle_) {
        prefix = QStringLiteral("## ");
    }
    markdown_ += prefix + text + QStringLiteral("\n\n");
}

void PPTXSlideParser::flushOpenContent()
{
    // The order matters. Pending t text goes into its cell or paragraph first, then the open cell
    // into its row, then the row into the table. The table is written before the paragraph is
    // flushed.
    if (inText_) {
        inText_ = false;
        appendRunText(textBuffer_);
    }
    if (inCell_) {
        inCell_ = false;
        currentRow_.append(flattenCellText(cell_.text, true));
        cell_.clear();
    }
    if (!currentRow_.isEmpty()) {
        tableRows_.append(currentRow_);
        currentRow_.clear();
    }
    tableToMarkdown(tableRows_, markdown_);
    if (inParagraph_) {
        flushParagraph();
    }
}

namespace {

// One slide (streamed by `stream`) through its parser.
PPTXSlideText convertSlide(const std::function<XmlStreamOutcome(XmlEventHandler&)>& stream,
                           const Relationships& relationships, const QString& slideDirectory, qint64 gatherLimit)
{
    // Each slide gets a fresh parser, so no state carries over between slides.
    PPTXSlideParser parser(slideDirectory, relationships);
    parser.setGatherLimit(gatherLimit);
    PPTXSlideText result;
    result.outcome = stream(parser);
    // Only a stream stopped by the limit or cut short flushes open content. Any other outcome
    // keeps just what already reached markdown_.
    if (result.outcome == XmlStreamOutcome::GatherLimitReached || result.outcome == XmlStreamOutcome::CutShort) {
        parser.flushOpenContent();
    }
    result.markdown = parser.markdown();
    // Markers are removed after flushing, so a marker inside a flushed paragraph is removed too.
    removeImagePlaceholders(result.markdown, parser.imagePlaceholders());
    return result;
}

} // namespace

PPTXSlideText convertPPTXSlideText(const QByteArray& slideXml, const Relationships& relationships,
                                   const QString& slideDirectory, const CancelToken& cancel, qint64 gatherLimit)
{
    return convertSlide([&](XmlEventHandler& parser) { return streamXml(slideXml, true, parser, cancel); }, relationships,
                        slideDirectory, gatherLimit);
}

QString convertPPTXSlide(const QByteArray& slideXml, const Relationships& relationships, const QString& slideDirectory,
                         const CancelToken& cancel)
{
    return convertPPTXSlideText(slideXml, relationships, slideDirectory, cancel).markdown;
}

// Accepts only direct children: ppt/slides/ entries ending in .xml and ppt/slides/_rels/ entries
// ending in .xml.rels. The _rels branch comes first because the slides branch would reject those
// paths for their slash. For example, "ppt/slides/media/a.xml" fails.
bool isPPTXSlidePart(const QString& part)
{
    const QLatin1String slides("ppt/slides/");
    const QLatin1String rels("ppt/slides/_rels/");
    if (part.startsWith(rels)) {
        const QStringView name = QStringView(part).mid(rels.size());
        return !name.contains(QLatin1Char('/')) && name.endsWith(QLatin1String(".xml.rels"));
    }
    if (part.startsWith(slides)) {
        const QStringView name = QStringView(part).mid(slides.size());
        return !name.contains(QLatin1Char('/')) && name.endsWith(QLatin1String(".xml"));
    }
    return false;
}

bool slideFileNameLess(const QString& a, const QString& b)
{
    // Walks both names together. ASCII digit runs compare as numbers, and other characters compare
    // by UTF-16 code unit. For "slide2.xml" against "slide10.xml", "slide" is equal, then the runs
    // "2" and "10" have lengths 1 and 2, so slide2 sorts first.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit() && a[i].unicode() < 128;
        const bool digitB = b[j].isDigit() && b[j].unicode() < 128;
        if (digitA && digitB) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].unicode() >= u'0' && a[endA].unicode() <= u'9') {
                ++endA;
            }
            while (endB < b.size() && b[endB].unicode() >= u'0' && b[endB].unicode() <= u'9') {
                ++endB;
            }
            // Compare the numbers without their leading zeros: first by length, then digit by digit.
            qsizetype startA = i;
            qsizetype startB = j;
            // The condition startA + 1 < endA keeps at least one digit, so "000" compares as "0".
            while (startA + 1 < endA && a[startA] == QLatin1Char('0')) {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == QLatin1Char('0')) {
                ++startB;
            }
            const qsizetype lenA = endA - startA;
            const qsizetype lenB = endB - startB;
            if (lenA != lenB) {
                return lenA < lenB;
            }
            // With equal lengths and no leading zeros, comparing the digits as text gives the
            // numeric order.
            const int cmp = QStringView(a).mid(startA, lenA).compare(QStringView(b).mid(startB, lenB));
            if (cmp != 0) {
                return cmp < 0;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i].unicode() < b[j].unicode();
        }
        ++i;
        ++j;
    }
    // When one name runs out, the one with the shorter remainder sorts first, so a prefix comes
    // before its extensions.
    if ((a.size() - i) != (b.size() - j)) {
        return (a.size() - i) < (b.size() - j);
    }
    // Reached only when the names differ in leading zeros, as with "slide01" and "slide1". The
    // plain comparison puts "slide01" first, which keeps the order strict.
    return a < b; // equal up to leading zeros: keep a fixed order
}

PPTXConversion convertPPTXFolder(const QString& folder, const CancelToken& cancel, qint64 gatherLimit,
                                 const QStringList& cutParts)
{
    PPTXConversion result;
    const QString slides = QDir(folder).filePath(QStringLiteral("ppt/slides"));
    const QString rels = slides + QStringLiteral("/_rels");

    QStringList names;
    for (const QFileInfo& info : QDir(slides).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.suffix() == QLatin1String("xml")) {
            names << info.fileName();
        }
    }
    std::sort(names.begin(), names.end(), slideFileNameLess);

    QStringList texts;
    qint64 gathered = 0;
    bool syntaxError = false;
    for (const QString& fileName : names) {
        if (cancel.isCancelled()) {
            result.cancelled = true;
            return result;
        }
        // Drops the four characters of ".xml" to name the slide's relationships file.
        const QString baseName = fileName.left(fileName.size() - 4);
        const Relationships relationships = parseRelationships(rels + QLatin1Char('/') + baseName + QStringLiteral(".xml.rels"), cancel);
        QFile file(slides + QLatin1Char('/') + fileName);
        // A slide that cannot be opened is skipped without an error.
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // cutParts holds package paths, so the file name gets the folder prefix before the lookup.
        const bool cut = cutParts.contains(QStringLiteral("ppt/slides/") + fileName);
        const PPTXSlideText slide = convertSlide(
            [&](XmlEventHandler& parser) {
                return cut ? streamXmlBeginning(&file, true, parser, cancel) : streamXml(&file, true, parser, cancel);
            },
            relationships, slides, gatherLimit - gathered);
        syntaxError = syntaxError || slide.outcome == XmlStreamOutcome::SyntaxError;
        if (!slide.markdown.isEmpty()) {
            texts << slide.markdown;
            // Only the slides' Markdown counts toward the limit, not the separators that join
            // adds.
            gathered += slide.markdown.size();
        }
        // Stops after the slide that reached the limit. That slide's text is kept and later slides
        // are skipped.
        if (slide.outcome == XmlStreamOutcome::GatherLimitReached || gathered >= gatherLimit) {
            result.truncated = true;
            break;
        }
    }
    // Cancellation that arrives during or after the last slide is still reported, alongside the
    // text gathered.
    result.cancelled = cancel.isCancelled();
    result.markdown = texts.join(QStringLiteral("\n\n---\n\n"));
    // A syntax error makes the result unreadable only when no slide produced any text.
    result.unreadable = syntaxError && result.markdown.isEmpty();
    return result;
}

} // namespace tn
