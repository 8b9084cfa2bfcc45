// DOCX and PPTX to Markdown: the parsers on XML strings, and whole packages through the extractor.
#include "documents/document_text_extractor.h"
#include "documents/docx_markdown.h"
#include "documents/pptx_markdown.h"
#include "private_temp_test.h"
#include "support/extractor_config.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zip_builder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tn;
using tn::test::docxDocument;
using tn::test::pptxShape;
using tn::test::pptxSlide;
using tn::test::relationshipsPart;
using tn::test::ZipBuilder;

namespace {

// Builds a w:p element. The w:pPr block is added only when properties is non-empty, so a plain
// paragraph carries no empty property element.
QString para(const QString& runs, const QString& properties = {})
{
    return QStringLiteral("<w:p>") + (properties.isEmpty() ? QString() : QStringLiteral("<w:pPr>") + properties + QStringLiteral("</w:pPr>"))
        + runs + QStringLiteral("</w:p>");
}
// Wraps the text in w:t with xml:space="preserve", so leading and trailing spaces such as in
// "Before " or "  " reach the parser unchanged. The w:rPr block appears only when properties is
// given.
QString run(const QString& text, const QString& properties = {})
{
    return QStringLiteral("<w:r>") + (properties.isEmpty() ? QString() : QStringLiteral("<w:rPr>") + properties + QStringLiteral("</w:rPr>"))
        + QStringLiteral("<w:t xml:space=\"preserve\">") + text + QStringLiteral("</w:t></w:r>");
}
// A one-run paragraph whose pStyle value is the style id exactly as passed. Ids with spaces or
// non-Latin letters, such as "Heading 3" or "标题3", go in unchanged.
QString styled(const QString& styleId, const QString& text)
{
    return para(run(text), QStringLiteral("<w:pStyle w:val=\"%1\"/>").arg(styleId));
}
// The argument order matters here: the first .arg(level) fills %1 (ilvl) and .arg(numId) fills %2.
// So listItem("2", 0, "a") gives ilvl 0 under numId 2.
QString listItem(const QString& numId, int level, const QString& text)
{
    return para(run(text), QStringLiteral("<w:numPr><w:ilvl w:val=\"%1\"/><w:numId w:val=\"%2\"/></w:numPr>").arg(level).arg(numId));
}
QString cell(const QString& paragraphs)
{
    return QStringLiteral("<w:tc>") + paragraphs + QStringLiteral("</w:tc>");
}
// Cells are joined with no separator. The same holds for rows in table(), so the XML has no
// whitespace between elements.
QString row(const QStringList& cells)
{
    return QStringLiteral("<w:tr>") + cells.join(QString()) + QStringLiteral("</w:tr>");
}
QString table(const QStringList& rows)
{
    return QStringLiteral("<w:tbl>") + rows.join(QString()) + QStringLiteral("</w:tbl>");
}

// numId 1: bullets at every level; numId 2: decimal at level 0.
const QString kNumbering = QStringLiteral(R"(<?xml version="1.0"?>
<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
 <w:abstractNum w:abstractNumId="10"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>
 <w:abstractNum w:abstractNumId="20"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>
 <w:num w:numId="1"><w:abstractNumId w:val="10"/></w:num>
 <w:num w:numId="2"><w:abstractNumId w:val="20"/></w:num>
</w:numbering>)");

// Wraps body and relationships in their package parts, always passes kNumbering, and keeps only
// the markdown field of the conversion result.
QString docx(const QString& body, const QString& relationships = {})
{
    return convertDOCXParts(docxDocument(body).toUtf8(), relationshipsPart(relationships).toUtf8(), kNumbering.toUtf8()).markdown;
}

// name tags a failing expectation, body is the XML fragment fed in, and expected is the exact
// Markdown required.
struct Case {
    const char* name;
    QString body;
    QString expected;
};

} // namespace

// Each case feeds one body through docx() and compares the exact Markdown: ordinary paragraphs and
// headings end in a blank line, while list items end in a single newline. Decimal items are all
// written as "1.", and a heading's style wins over its numbering.
TEST(DocxMarkdown, ParagraphsHeadingsListsRunsAndTables)
{
    const QString nameAge = table({row({cell(para(run("Name"))), cell(para(run("Age")))}),
                                   row({cell(para(run("Ann"))), cell(para(run("30")))})});
    const std::vector<Case> cases = {
        {"heading 2", styled("Heading2", "Plan"), "## Plan\n\n"},
        {"heading with a space", styled("Heading 3", "Plan"), "### Plan\n\n"},
        {"Chinese heading", styled("标题3", "计划"), "### 计划\n\n"},
        {"title", styled("Title", "Deck"), "# Deck\n\n"},
        {"Heading10 is not a heading", styled("Heading10", "x"), "x\n\n"},
        {"Subtitle is not a heading", styled("Subtitle", "x"), "x\n\n"},
        {"plain paragraphs", para(run("a")) + para(run("b")), "a\n\nb\n\n"},
        {"empty paragraph writes nothing", para(QString()) + para(run("  ")), ""},
        {"bullet at level 1", listItem("1", 1, "x"), "    - x\n"},
        {"decimal items", listItem("2", 0, "a") + listItem("2", 0, "b"), "1. a\n1. b\n"},
        {"unknown numbering id is a bullet", listItem("7", 0, "x"), "- x\n"},
        {"numbering id 0 is no list", listItem("0", 0, "x"), "x\n\n"},
        {"negative level is clamped", listItem("1", -3, "x"), "- x\n"},
        {"level past any integer is level 0",
         para(run("x"), "<w:numPr><w:ilvl w:val=\"99999999999999999999\"/><w:numId w:val=\"2\"/></w:numPr>"), "1. x\n"},
        {"paragraph after an item", listItem("1", 0, "a") + para(run("next")), "- a\nnext\n\n"},
        {"numbered heading stays a heading", para(run("H"), "<w:pStyle w:val=\"Heading1\"/><w:numPr><w:numId w:val=\"2\"/></w:numPr>"), "# H\n\n"},
        {"bold", para(run("x", "<w:b/>")), "**x**\n\n"},
        {"bold 0 is off", para(run("x", "<w:b w:val=\"0\"/>")), "x\n\n"},
        {"bold false is off", para(run("x", "<w:b w:val=\"false\"/>")), "x\n\n"},
        {"italic off is off", para(run("x", "<w:i w:val=\"off\"/>")), "x\n\n"},
        {"bold true is on", para(run("x", "<w:b w:val=\"true\"/>")), "**x**\n\n"},
        {"bold italic", para(run("x", "<w:b/><w:i/>")), "***x***\n\n"},
        {"empty bold text", para(run("", "<w:b/>")), "****\n\n"},
        {"bold does not leak into the next run", para(run("a", "<w:b/>") + run("b")), "**a**b\n\n"},
        {"tab", para("<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>"), "a\tb\n\n"},
        {"line break keeps words apart", para("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>"), "a b\n\n"},
        {"tab stops are not text", para(run("a"), "<w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs>"), "a\n\n"},
        {"field instructions and deleted text are dropped",
         para("<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>1</w:t></w:r><w:del><w:r><w:delText>old</w:delText></w:r></w:del>"), "1\n\n"},
        {"table", nameAge, "| Name | Age |\n| --- | --- |\n| Ann | 30 |\n\n"},
        {"pipe in a cell", table({row({cell(para(run("a|b")))})}), "| a\\|b |\n| --- |\n\n"},
        {"paragraphs in one cell", table({row({cell(para(run("A")) + para(run("B")))})}), "| A B |\n| --- |\n\n"},
        {"bold in a cell", table({row({cell(para(run("A", "<w:b/>")))})}), "| **A** |\n| --- |\n\n"},
        {"nested table keeps both tables' text",
         table({row({cell(para(run("outer"))), cell(table({row({cell(para(run("X"))), cell(para(run("Y|")))})}))}),
                row({cell(para(run("r2"))), cell(para(run("z")))})}),
         "| outer | X Y\\| |\n| --- | --- |\n| r2 | z |\n\n"},
    };
    // EXPECT rather than ASSERT lets every case run, and each failure carries the case name.
    for (const Case& c : cases) {
        EXPECT_EQ(docx(c.body), c.expected) << c.name;
    }
}

TEST(DocxMarkdown, HyperlinksTakeTheirTargetFromTheRelationships)
{
    // The only relationship, rId5, is an external hyperlink target used by the first expectation.
    const QString rels = QStringLiteral(R"(<Relationship Id="rId5" Type="http://x/hyperlink" Target="https://e.x" TargetMode="External"/>)");
    EXPECT_EQ(docx(para(run("See ") + "<w:hyperlink r:id=\"rId5\">" + run("Docs") + "</w:hyperlink>"), rels),
              "See [Docs](https://e.x)\n\n");
    // A hyperlink with only an anchor and no r:id is expected to keep its text but write no link.
    EXPECT_EQ(docx(para("<w:hyperlink w:anchor=\"top\">" + run("Docs") + "</w:hyperlink>"), rels), "Docs\n\n");
    // An r:id with no matching relationship (rId9) drops the link but keeps the run's bold
    // formatting.
    EXPECT_EQ(docx(para("<w:hyperlink r:id=\"rId9\">" + run("Docs", "<w:b/>") + "</w:hyperlink>"), rels), "**Docs**\n\n");
}

TEST(DocxMarkdown, TextBoxesAreWrittenOnceWithoutLosingTheOuterParagraph)
{
    // Word writes a text box twice: as a drawing shape and, for older readers, as VML in mc:Fallback.
    const QString textBox = QStringLiteral(
        "<w:r><mc:AlternateContent>"
        "<mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx><w:txbxContent>%1</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice>"
        "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>%1</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>"
        "</mc:AlternateContent></w:r>")
                                .arg(para(run("Inner")));
    // The expected order puts the text box's paragraph first, written once. The outer paragraph
    // then follows with the runs on both sides of the box joined, giving "**Before ** after".
    EXPECT_EQ(docx(para(run("Before ", "<w:b/>") + textBox + run(" after"))), "Inner\n\n**Before ** after\n\n");
}

TEST(DocxMarkdown, MalformedXmlKeepsTheTextBeforeTheError)
{
    // Swapping the closing w:t tag of the second paragraph makes the XML malformed inside "lost",
    // after the first paragraph is complete.
    const QByteArray broken = docxDocument(para(run("kept")) + para(run("lost"))).toUtf8().replace("lost</w:t>", "lost</w:x>");
    // Empty relationships and numbering parts are passed, so only the document part matters.
    EXPECT_EQ(convertDOCXParts(broken, {}, {}).markdown, "kept\n\n");
}

TEST(DocxMarkdown, NumberingMapFollowsInstancesToTheirAbstractDefinitions)
{
    // The map is keyed by numId string, and each value maps a level to its numFmt. numId 1
    // resolves through abstractNumId 10, so level 1 gives "bullet".
    const DOCXNumberingMap map = parseNumberingXml(kNumbering.toUtf8());
    EXPECT_EQ(map.value("1").value(1), "bullet");
    EXPECT_EQ(map.value("2").value(0), "decimal");
    // Input that is not XML gives an empty map rather than an error.
    EXPECT_TRUE(parseNumberingXml("not xml").isEmpty());
}

TEST(PptxMarkdown, SlideParagraphs)
{
    // Every run carries b="1" in its a:rPr. The "attribute bold is not written" case shows that
    // this attribute is not rendered as Markdown bold. props go before the run inside a:p.
    const auto p = [](const QString& text, const QString& props = {}) {
        return QStringLiteral("<a:p>") + props + QStringLiteral("<a:r><a:rPr lang=\"en\" b=\"1\"/><a:t>") + text + QStringLiteral("</a:t></a:r></a:p>");
    };
    const QString bullet = QStringLiteral("<a:pPr><a:buChar char=\"•\"/></a:pPr>");
    const QString number = QStringLiteral("<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>");
    // The picture references rId2, but the slide is converted with empty relationships. The
    // expected output for it is the empty string.
    const QString picture = QStringLiteral("<p:pic><p:blipFill><a:blip r:embed=\"rId2\"/></p:blipFill></p:pic>");
    // Three rows: a header row, a cell with two paragraphs that are joined by a space, a cell
    // containing a pipe that must be escaped, and a final cell with an empty paragraph. The empty
    // cell is written as "|  |".
    const QString tableFrame = QStringLiteral(
        "<p:graphicFrame><a:graphic><a:graphicData><a:tbl>"
        "<a:tr><a:tc><a:txBody><a:p><a:r><a:t>H1</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:txBody><a:p><a:r><a:t>H2</a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
        "<a:tr><a:tc><a:txBody><a:p><a:r><a:t>a</a:t></a:r></a:p><a:p><a:r><a:t>b</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:txBody><a:p><a:r><a:t>c|d</a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
        "<a:tr><a:tc><a:txBody><a:p><a:r><a:t>e</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:txBody><a:p/></a:txBody></a:tc></a:tr>"
        "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>");
    // Both "title" and "ctrTitle" placeholders become level-2 headings, and "subTitle" is ordinary
    // text.
    const std::vector<Case> cases = {
        {"title and bullet", pptxShape("title", p("Plan")) + pptxShape({}, p("item", bullet)), "## Plan\n\n- item\n\n"},
        {"centred title", pptxShape("ctrTitle", p("Deck")), "## Deck\n\n"},
        {"subtitle is no heading", pptxShape("subTitle", p("Sub")), "Sub\n\n"},
        {"bullet wins over numbering", pptxShape({}, p("x", "<a:pPr><a:buChar char=\"-\"/><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>")), "- x\n\n"},
        {"numbering in a title", pptxShape("title", p("x", number)), "1. x\n\n"},
        {"attribute bold is not written", pptxShape({}, p("plain")), "plain\n\n"},
        {"line break keeps words apart", pptxShape({}, "<a:p><a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>"), "a b\n\n"},
        {"picture only", picture, ""},
        {"table", tableFrame, "| H1 | H2 |\n| --- | --- |\n| a b | c\\|d |\n| e |  |\n\n"},
    };
    for (const Case& c : cases) {
        // The slide XML is the only input. The two extra arguments are left empty for every case.
        EXPECT_EQ(convertPPTXSlide(pptxSlide(c.body).toUtf8(), {}, {}), c.expected) << c.name;
    }
}

TEST(PptxMarkdown, SlideFilesSortInNumericOrder)
{
    QStringList names;
    // Names are built from 12 down to 1, so the sort has to reverse the whole list.
    for (int i = 12; i >= 1; --i) {
        names << QStringLiteral("slide%1.xml").arg(i);
    }
    std::sort(names.begin(), names.end(), slideFileNameLess);
    EXPECT_EQ(names.first(), "slide1.xml");
    EXPECT_EQ(names[1], "slide2.xml");
    EXPECT_EQ(names.last(), "slide12.xml");
    // "slide02" sorts before "slide10", and "slide10" does not sort before "slide9". The
    // comparison therefore uses the numbers' values, not character order.
    EXPECT_TRUE(slideFileNameLess("slide02.xml", "slide10.xml"));
    EXPECT_FALSE(slideFileNameLess("slide10.xml", "slide9.xml"));
}

// ---- whole packages through the extractor ----

class OfficePackages : public tn::test::PrivateTempTest {
protected:
    // Writes the zip into the fixture's private temporary directory. A failed write is recorded
    // with EXPECT, and the path is still returned so the test carries on.
    QString write(const QString& name, const ZipBuilder& zip)
    {
        const QString file = path(name);
        EXPECT_TRUE(zip.write(file));
        return file;
    }

    // Each test gets its own extractor, built from the shared test configuration.
    DocumentTextExtractor extractor_{test::extractorConfig()};
};

TEST_F(OfficePackages, DocxPackageLogsItsPicturesAndLeavesNoFolder)
{
    // A picture as a drawing plus its VML fallback: counted twice, written never.
    const QString picture = QStringLiteral(
        "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><a:graphic><a:graphicData><a:blip r:embed=\"rId7\"/></a:graphicData></a:graphic></w:drawing></mc:Choice>"
        "<mc:Fallback><w:pict><v:shape><v:imagedata r:id=\"rId8\"/></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>");
    // The package holds only the four parts the document needs: content types, the main document,
    // its relationships and numbering.
    ZipBuilder zip;
    zip.addText(QStringLiteral("[Content_Types].xml"), QStringLiteral("<Types/>"))
        .addText(QStringLiteral("word/document.xml"), docxDocument(styled("Heading1", "Report") + para(picture) + para(picture) + para(run("Body"))))
        .addText(QStringLiteral("word/_rels/document.xml.rels"), relationshipsPart({}))
        .addText(QStringLiteral("word/numbering.xml"), kNumbering);
    const QString path = write(QStringLiteral("report.docx"), zip);

    // The capture is created before extraction so that the timing lines logged during it are
    // recorded.
    test::LogCapture log;
    const Result<QString> result = extractor_.extractMarkdownAndWait(path);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    // The two picture paragraphs add no text, and the result has no trailing blank line.
    EXPECT_EQ(result.value(), "# Report\n\nBody");
    bool logged = false;
    for (const QString& line : log.messages(QStringLiteral("文档提取"))) {
        // The count of 4 comes from two picture paragraphs, each counted once as a drawing and
        // once as its VML fallback.
        logged |= line.startsWith(QStringLiteral("DOCX 解压+解析耗时：")) && line.endsWith(QStringLiteral("s，占位符=4"));
    }
    EXPECT_TRUE(logged) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("文档提取总耗时：")));
    // Polls until the fixture finds no leftover extraction folder.
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
}

TEST_F(OfficePackages, DocxWithoutMainDocumentFailsAndLeavesNoFolder)
{
    // The archive has no word/document.xml, so the main document is missing.
    const QString path = write(QStringLiteral("empty.docx"), ZipBuilder().addText(QStringLiteral("word/other.xml"), QStringLiteral("<x/>")));
    const Result<QString> result = extractor_.extractMarkdownAndWait(path);
    ASSERT_FALSE(result.ok());
    // The error kind is compared after converting the generic error with ExtractionError::from.
    EXPECT_EQ(ExtractionError::from(result.error()), ExtractionError::zipExtractionFailed());
    EXPECT_EQ(result.error().description, QStringLiteral("Office 文档解压失败"));
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
}

TEST_F(OfficePackages, PptxSlidesInNumericOrderWithoutNotes)
{
    ZipBuilder zip;
    for (int i = 1; i <= 12; ++i) {
        zip.addText(QStringLiteral("ppt/slides/slide%1.xml").arg(i), pptxSlide(pptxShape("title", QStringLiteral("<a:p><a:r><a:t>S%1</a:t></a:r></a:p>").arg(i))));
    }
    // slide13 holds only a picture, readme.txt is not a slide file, and the notes slide holds
    // text. None of these should appear in the output.
    zip.addText(QStringLiteral("ppt/slides/_rels/slide1.xml.rels"), relationshipsPart(QStringLiteral("<Relationship Id=\"rId2\" Target=\"../media/a.png\"/>")))
        .addText(QStringLiteral("ppt/slides/slide13.xml"), pptxSlide("<p:pic><p:blipFill><a:blip r:embed=\"rId2\"/></p:blipFill></p:pic>"))
        .addText(QStringLiteral("ppt/slides/readme.txt"), QStringLiteral("not a slide"))
        .addText(QStringLiteral("ppt/notesSlides/notesSlide1.xml"), pptxSlide(pptxShape({}, QStringLiteral("<a:p><a:r><a:t>secret notes</a:t></a:r></a:p>"))));
    const QString path = write(QStringLiteral("deck.pptx"), zip);

    const Result<QString> result = extractor_.extractMarkdownAndWait(path);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    QStringList expected;
    for (int i = 1; i <= 12; ++i) {
        expected << QStringLiteral("## S%1").arg(i);
    }
    // Slides are joined by a horizontal-rule separator. slide13 adds neither text nor a separator,
    // so exactly twelve headings remain.
    EXPECT_EQ(result.value(), expected.join(QStringLiteral("\n\n---\n\n")));
    EXPECT_TRUE(test::waitFor([&] { return leftoverFolders().isEmpty(); }));
}

TEST_F(OfficePackages, PptxWithoutSlidesIsEmpty)
{
    // A presentation with no slide files at all.
    const QString path = write(QStringLiteral("blank.pptx"), ZipBuilder().addText(QStringLiteral("ppt/presentation.xml"), QStringLiteral("<p/>")));
    const Result<QString> result = extractor_.extractMarkdownAndWait(path);
    // Having no slides is expected to succeed with empty text, not to fail as an extraction error.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), QString());
}
