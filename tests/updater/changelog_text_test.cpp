#include "updater/changelog_text.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(ChangelogHtml, RendersInlineMarkdownAndEscapesEverythingElse)
{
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
