/*
 * Checks changelogHtml and inlineMarkdownHtml, which turn changelog markdown into a small HTML
 * subset of bold, italic, strike, code, links and line breaks while escaping all other text. A
 * table of input and output pairs fixes the exact rendering. The local wellFormed checker then
 * verifies tag structure for very large pathological inputs, alongside checks on the cap on marked
 * spans, the nesting depth cap, and the cut at ChangelogMaxCharacters.
 */
#include "updater/changelog_text.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tn;

TEST(ChangelogHtml, RendersInlineMarkdownAndEscapesEverythingElse)
{
    // Rules fixed here: underscores inside a word and spaced asterisks stay literal, a single
    // tilde does not strike, code spans escape their content and disable inner markup, headings
    // and list markers are not rendered, all three newline forms become br, only http and https
    // links become anchors while other schemes keep just the link text, and link titles are
    // dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"修复 **崩溃** 问题", "修复 <b>崩溃</b> 问题"},
        {"修复**崩溃**问题", "修复<b>崩溃</b>问题"},
        {"，**粗体**。", "，<b>粗体</b>。"},
        {"*斜体* 与 _斜体_", "<i>斜体</i> 与 <i>斜体</i>"},
        {"__strong__ and ***both***", "<b>strong</b> and <i><b>both</b></i>"},
        {"*a **b** c*", "<i>a <b>b</b> c</i>"},
        {"snake_case_name", "snake_case_name"},
        {"2 * 3 * 4", "2 * 3 * 4"},
        {"**unclosed", "**unclosed"},
        {"~~旧~~ ~one~", "<s>旧</s> ~one~"},
        {"`a < b` and `` x`y ``", "<code>a &lt; b</code> and <code>x`y</code>"},
        {"`**not bold**`", "<code>**not bold**</code>"},
        {"\\*literal\\* \\\\", "*literal* \\"},
        {"# 标题\n- 项", "# 标题<br>- 项"},
        {"line1\r\nline2\rline3", "line1<br>line2<br>line3"},
        {"a    b", "a    b"},
        {"<img src=\"file:///etc/passwd\">", "&lt;img src=&quot;file:///etc/passwd&quot;&gt;"},
        {"<b>x</b> & y", "&lt;b&gt;x&lt;/b&gt; &amp; y"},
        {"[官网](https://example.com/a?b=1&c=2)", "<a href=\"https://example.com/a?b=1&amp;c=2\">官网</a>"},
        {"[**粗**](http://h/x \"title\")", "<a href=\"http://h/x\"><b>粗</b></a>"},
        {"[本地](file:///etc/passwd)", "本地"},
        {"[js](javascript:alert(1))", "js"},
        {"[no link] (https://h)", "[no link] (https://h)"},
        {"<https://example.com>", "<a href=\"https://example.com\">https://example.com</a>"},
        {"", ""},
    };
    for (const auto& [markdown, html] : cases) {
        EXPECT_EQ(changelogHtml(QString::fromUtf8(markdown)), QString::fromUtf8(html)) << markdown;
    }
}

namespace {

// The rendered text is well formed: only the renderer's tags, each closed in order, no link in a link,
// and no other angle bracket.
::testing::AssertionResult wellFormed(const QString& html)
{
    // Anchored at the current '<', this accepts an opening or closing b, i, s, code or a tag (with
    // an optional quoted href) or a bare br.
    static const QRegularExpression tag(QStringLiteral(R"(^<(/?)(b|i|s|code|a)( href="[^"<>]*")?>|^<br>)"));
    QStringList open;
    for (qsizetype i = 0; i < html.size(); ++i) {
        // Matched tags are skipped whole, so a '>' reached here is one the renderer failed to
        // escape.
        if (html[i] == QLatin1Char('>')) {
            return ::testing::AssertionFailure() << "stray '>' at " << i;
        }
        if (html[i] != QLatin1Char('<')) {
            continue;
        }
        // Looks at no more than 200 characters from i so each match attempt has bounded cost on
        // the huge inputs below.
        const QRegularExpressionMatch m = tag.match(QStringView(html).mid(i, 200));
        if (!m.hasMatch()) {
            return ::testing::AssertionFailure() << "stray '<' at " << i;
        }
        const QString name = m.captured(2);
        // An empty slash group means an opening tag; br captures no name and so touches neither
        // branch.
        if (!name.isEmpty() && m.captured(1).isEmpty()) {
            if (name == QLatin1String("a") && open.contains(name)) {
                return ::testing::AssertionFailure() << "a link inside a link at " << i;
            }
            open << name;
        } else if (!name.isEmpty()) {
            // A closing tag must match the most recently opened one, which enforces strict
            // nesting.
            if (open.isEmpty() || open.takeLast() != name) {
                return ::testing::AssertionFailure() << "</" << name.toStdString() << "> out of order at " << i;
            }
        }
        // Jumps to the tag's last character; the loop's ++i then moves past it.
        i += m.capturedLength() - 1;
    }
    if (!open.isEmpty()) {
        return ::testing::AssertionFailure() << open.size() << " tags left open";
    }
    return ::testing::AssertionSuccess();
}

QString repeated(const char* piece, int times)
{
    return QString::fromUtf8(piece).repeated(times);
}

} // namespace

// Inputs that made the renderer's time grow with the square of their length (a minute for 200,000 "*a");
// each of these would hang the test if that came back.
TEST(ChangelogHtml, PathologicalInputsRenderWellFormed)
{
    // Each piece is repeated 50000 times, so "*a" alone gives 100,000 characters.
    const std::pair<const char*, QString> cases[] = {
        {"*a", repeated("*a", 50000)},
        {"*_~a", repeated("*_~a", 50000)},
        {"_a then a_", repeated("_a ", 50000) + repeated(" a_", 50000)},
        {"[", repeated("[", 50000)},
        {"]", repeated("]", 50000)},
        {"[ then ](", repeated("[", 50000) + repeated("](", 50000)},
        {"[](", repeated("[](", 50000)},
        {"[](<", repeated("[](<", 50000) + QStringLiteral(">")},
        {"[](a \"", repeated("[](a \"", 50000)},
        {"<", repeated("<", 50000) + QStringLiteral(">")},
        {"<https://h", repeated("<https://h", 50000)},
        {"backtick runs", [] {
             // Backtick runs of lengths 1 to 299, each followed by x, so no run has a matching
             // closer of the same length; total length is 44,850 backticks plus 299 x's.
             QString s;
             for (int n = 1; n < 300; ++n) {
                 s += QString(n, QLatin1Char('`')) + QLatin1Char('x');
             }
             return s;
         }()},
        {"nested links", repeated("[", 20000) + QStringLiteral("a") + repeated("](https://h)", 20000)},
        {"**_ nesting", repeated("**_", 20000) + QStringLiteral("x") + repeated("_**", 20000)},
    };
    for (const auto& [name, markdown] : cases) {
        const QString html = inlineMarkdownHtml(markdown);
        EXPECT_TRUE(wellFormed(html)) << name;
        // Markers turned into tags or dropped can shorten the output, but falling below half the
        // input would mean text was lost.
        EXPECT_GE(html.size(), markdown.size() / 2) << name; // nothing swallowed
    }
    // Every marked span is work for the label: after 500 the markers stay literal.
    const QString many = inlineMarkdownHtml(repeated("*a* `c` ", 1000));
    // 1000 repetitions offer 2000 candidate spans; only the first 500 become tags.
    EXPECT_EQ(many.count(QStringLiteral("<i>")) + many.count(QStringLiteral("<code>")), 500);
    EXPECT_TRUE(many.endsWith(QStringLiteral("*a* `c` ")));
    // Markers nest up to a depth; deeper ones stay literal rather than waiting without end.
    const QString deep = inlineMarkdownHtml(repeated("_a ", 100) + repeated(" a_", 100));
    // 100 openers and 100 closers, of which only 32 nesting levels turn into italics.
    EXPECT_EQ(deep.count(QStringLiteral("<i>")), 32);
    EXPECT_TRUE(wellFormed(deep));
}

TEST(ChangelogHtml, ALongChangelogIsCutAfterItsLimit)
{
    const QString exact(ChangelogMaxCharacters, QLatin1Char('x'));
    // Text exactly at the limit passes through unchanged, with no ellipsis.
    EXPECT_EQ(changelogHtml(exact), exact);
    const QString longer = exact + QStringLiteral("**更多**");
    // Everything after the limit, markers included, is dropped and one ellipsis appended.
    EXPECT_EQ(changelogHtml(longer), exact + QStringLiteral("…"));
    // A marker opened before the cut stays literal; a character is never cut in half.
    const QString opened = QStringLiteral("**") + QString(ChangelogMaxCharacters, QLatin1Char('y')) + QStringLiteral("**");
    // The closing ** lies past the cut, so the opening pair has no partner and is printed as is.
    EXPECT_TRUE(changelogHtml(opened).startsWith(QStringLiteral("**yyy")));
    const QString lines = repeated("行\n", 600);
    // 600 two-character lines; the expected output keeps 499 line breaks and ends the 500th line
    // with the ellipsis.
    EXPECT_EQ(changelogHtml(lines), repeated("行<br>", 499) + QStringLiteral("行…"));
    const QString emoji = QString(ChangelogMaxCharacters - 1, QLatin1Char('z')) + QStringLiteral("😀tail");
    // The emoji is a UTF-16 surrogate pair sitting at the limit's last position and one past it,
    // so the whole emoji is dropped rather than leaving half of it.
    EXPECT_EQ(changelogHtml(emoji), QString(ChangelogMaxCharacters - 1, QLatin1Char('z')) + QStringLiteral("…"));
}
