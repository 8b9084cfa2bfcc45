// Reading the selected text: the accessibility walk over a scripted tree, PRIMARY, and their chain.
#include "capture/selection/accessibility_selection_reader.h"
#include "capture/selection/primary_selection_reader.h"
#include "capture/text_limits.h"
#include "support/fake_ax_tree.h"
#include "support/fake_pasteboard.h"
#include "support/fake_scheduler.h"
#include "support/fake_selection_platform.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;
using test::FakeAxElement;
using Outcome = SelectedTextReader::Result::Outcome;

namespace {

const QString kNotFound = QStringLiteral("未在 firefox 的 window 树中找到 AXWebArea（深度上限12/节点上限800）");

struct AxFixture {
    test::FakeAxDesktop desktop;
    test::FakeActiveApp activeApp;
    test::FakeScheduler clock;
    AccessibilitySelectionReader reader{desktop, activeApp, clock};
    test::LogCapture log;

    AxFixture() { activeApp.app = ActiveApp{QStringLiteral("gedit"), 7}; }

    // A browser whose application element has the given windows.
    std::shared_ptr<FakeAxElement> browser(qint64 pid = 42)
    {
        activeApp.app = ActiveApp{QStringLiteral("firefox"), pid};
        auto app = FakeAxElement::make(QStringLiteral("app%1").arg(pid));
        desktop.applications.insert(pid, app);
        return app;
    }

    bool logged(const QString& prefix) const { return log.containsPrefix(prefix); }
    bool anyWebAreaLine() const
    {
        return logged(QStringLiteral("未在 ")) || logged(QStringLiteral("AXWebArea 命中"))
            || logged(QStringLiteral("AXWebArea 已命中"));
    }
};

// A chain of plain elements under root, `levels` deep, ending in a web area selecting "deep".
std::vector<std::shared_ptr<FakeAxElement>> chainWithWebAreaAt(const std::shared_ptr<FakeAxElement>& root, int levels)
{
    std::vector<std::shared_ptr<FakeAxElement>> nodes{root};
    for (int i = 1; i < levels; ++i) {
        nodes.push_back(nodes.back()->add(FakeAxElement::make(root->name + QString::number(i))));
    }
    auto web = nodes.back()->add(FakeAxElement::make(root->name + QStringLiteral("web"), AxRole::WebArea));
    web->selected = QStringLiteral("deep");
    nodes.push_back(web);
    return nodes;
}

} // namespace

TEST(TextInCodePointRange, CountsCodePointsNotUtf16Units)
{
    const QString text = QStringLiteral("a😀b");
    const struct {
        AxTextRange range;
        std::optional<QString> out;
    } cases[] = {
        {{1, 1}, QStringLiteral("😀")},
        {{2, 1}, QStringLiteral("b")},
        {{0, 3}, text},
        {{0, 0}, std::nullopt},
        {{2, 2}, std::nullopt},
        {{3, 1}, std::nullopt},
        {{-1, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textInCodePointRange(text, c.range), c.out) << c.range.start << "+" << c.range.length;
    }
}

TEST(AccessibilitySelectionReader, ReadsTheFocusedElementOrAnAncestorInTheAttributeOrder)
{
    struct Case {
        const char* name;
        std::function<void(FakeAxElement&)> script;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"selected text attribute", [](FakeAxElement& e) { e.selected = QStringLiteral("sel"); e.text = QStringLiteral("whole"); e.ranges = {{0, 2}}; }, QStringLiteral("sel")},
        {"first selected range", [](FakeAxElement& e) { e.text = QStringLiteral("héllo 😀 world"); e.ranges = {{6, 1}, {0, 1}}; }, QStringLiteral("😀")},
        {"the one selected range", [](FakeAxElement& e) { e.text = QStringLiteral("héllo"); e.range = AxTextRange{1, 2}; }, QStringLiteral("él")},
        {"range cut from the value", [](FakeAxElement& e) { e.text = QStringLiteral("😀ab"); e.range = AxTextRange{1, 2}; e.answersStringForRange = false; }, QStringLiteral("ab")},
        {"range beyond the value", [](FakeAxElement& e) { e.text = QStringLiteral("ab"); e.range = AxTextRange{1, 5}; e.answersStringForRange = false; }, std::nullopt},
        {"empty selection", [](FakeAxElement& e) { e.text = QStringLiteral("ab"); e.selected = QString(); e.range = AxTextRange{1, 0}; }, std::nullopt},
    };
    for (const Case& c : cases) {
        AxFixture f;
        // The focused element is a plain child of the text area that holds the selection.
        auto area = FakeAxElement::make(QStringLiteral("area"), AxRole::TextArea);
        auto focused = area->add(FakeAxElement::make(QStringLiteral("run")));
        c.script(*area);
        f.desktop.focused = focused;
        const auto result = f.reader.readNow();
        if (c.expected) {
            EXPECT_EQ(result.outcome, Outcome::Text) << c.name;
            EXPECT_EQ(result.text, *c.expected) << c.name;
            EXPECT_TRUE(f.log.contains(QStringLiteral("通过 focused element 读取到选中文本"))) << c.name;
        } else {
            EXPECT_EQ(result.outcome, Outcome::Nothing) << c.name;
            EXPECT_TRUE(f.log.contains(QStringLiteral("AX 元素上未找到有效选中文本"))) << c.name;
            EXPECT_TRUE(f.log.contains(QStringLiteral("focused element 未取到文本，尝试 AXWebArea 兜底"))) << c.name;
            EXPECT_FALSE(f.anyWebAreaLine()) << c.name; // not a browser
        }
    }
}

TEST(AccessibilitySelectionReader, AParentCycleEndsTheWalk)
{
    AxFixture f;
    auto a = FakeAxElement::make(QStringLiteral("a"));
    auto b = FakeAxElement::make(QStringLiteral("b"));
    a->parentElement = b;
    b->parentElement = a;
    a->selected = QStringLiteral("never read: no text role");
    f.desktop.focused = a;
    EXPECT_EQ(f.reader.readNow().outcome, Outcome::Nothing);
    EXPECT_TRUE(f.log.contains(QStringLiteral("focused element 不在支持的文本选择上下文中")));
    EXPECT_EQ(a->textReads, 0);
}

TEST(AccessibilitySelectionReader, PasswordFieldsAreRefusedUnread)
{
    AxFixture f;
    auto app = f.browser();
    auto field = FakeAxElement::make(QStringLiteral("pw"), AxRole::TextField);
    field->secret = true;
    field->selected = QStringLiteral("hunter2");
    field->text = QStringLiteral("hunter2");
    field->ranges = {{0, 7}};
    f.desktop.focused = field;
    auto window = FakeAxElement::make(QStringLiteral("w"));
    app->wins = {window};
    chainWithWebAreaAt(window, 1);

    EXPECT_EQ(f.reader.readNow().outcome, Outcome::Refused);
    EXPECT_EQ(field->textReads, 0);
    EXPECT_EQ(window->childrenCalls, 0); // no web-area stage either
    for (const QString& line : f.log.messages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("hunter2")));
    }
}

TEST(AccessibilitySelectionReader, BlockedAppsAndAnOffBusReadNothing)
{
    {
        AxFixture f;
        f.activeApp.app = ActiveApp{QStringLiteral("Thunar"), 9};
        f.desktop.focused = FakeAxElement::make(QStringLiteral("x"), AxRole::TextField);
        EXPECT_EQ(f.reader.readNow().outcome, Outcome::Nothing);
        EXPECT_TRUE(f.log.contains(QStringLiteral("前台应用在黑名单中，跳过 focused element 读取")));
        EXPECT_EQ(f.desktop.focusedQueries, 0);
        EXPECT_FALSE(f.anyWebAreaLine());
    }
    {
        AxFixture f;
        f.desktop.enabled = false;
        EXPECT_EQ(f.reader.readNow().outcome, Outcome::Nothing);
        EXPECT_EQ(f.desktop.focusedQueries, 0);
        EXPECT_TRUE(f.log.messages().isEmpty());
    }
}

TEST(AccessibilitySelectionReader, FindsTheWebAreaWithinTheDepthLimit)
{
    for (const auto& [levels, found] : {std::pair{12, true}, std::pair{13, false}}) {
        AxFixture f;
        auto app = f.browser();
        auto window = FakeAxElement::make(QStringLiteral("w"));
        app->wins = {window};
        chainWithWebAreaAt(window, levels); // the web area sits at depth `levels`
        const auto result = f.reader.readNow();
        EXPECT_EQ(result.outcome, found ? Outcome::Text : Outcome::Nothing) << levels;
        EXPECT_EQ(f.log.contains(kNotFound), !found) << levels;
        if (found) {
            EXPECT_EQ(result.text, QStringLiteral("deep"));
            EXPECT_TRUE(f.log.contains(QStringLiteral("AXWebArea 命中(firefox)，标准 AX 属性读取成功：(4字符)")));
        }
    }
}

TEST(AccessibilitySelectionReader, FindsTheWebAreaWithinTheElementLimit)
{
    for (const auto& [before, found] : {std::pair{798, true}, std::pair{799, false}}) {
        AxFixture f;
        auto app = f.browser();
        auto window = FakeAxElement::make(QStringLiteral("w"));
        app->wins = {window};
        for (int i = 0; i < before; ++i) {
            window->add(FakeAxElement::make(QStringLiteral("n%1").arg(i)));
        }
        window->add(FakeAxElement::make(QStringLiteral("web"), AxRole::WebArea))->selected = QStringLiteral("x");
        EXPECT_EQ(f.reader.readNow().outcome, found ? Outcome::Text : Outcome::Nothing) << before;
        EXPECT_EQ(f.log.contains(kNotFound), !found) << before;
    }
}

TEST(AccessibilitySelectionReader, SearchesTheFocusedWindowOnceThoughListedTwice)
{
    AxFixture f;
    auto app = f.browser();
    auto focusedWindow = FakeAxElement::make(QStringLiteral("w1"));
    focusedWindow->add(FakeAxElement::make(QStringLiteral("toolbar")));
    auto other = FakeAxElement::make(QStringLiteral("w2"));
    app->focusedWin = focusedWindow;
    app->wins = {focusedWindow, other};
    chainWithWebAreaAt(other, 2);

    const auto result = f.reader.readNow();
    EXPECT_EQ(result.text, QStringLiteral("deep"));
    EXPECT_EQ(focusedWindow->childrenCalls, 1);
}

TEST(AccessibilitySelectionReader, AWebAreaWithoutSelectionTriesTheMarkerThenSaysSo)
{
    AxFixture f;
    auto app = f.browser();
    auto web = FakeAxElement::make(QStringLiteral("web"), AxRole::WebArea);
    app->wins = {web};
    EXPECT_EQ(f.reader.readNow().outcome, Outcome::Nothing);
    EXPECT_TRUE(f.log.contains(
        QStringLiteral("AXWebArea 已命中(firefox)，但选区文本为空（标准 AX 与 TextMarker 均未取到）")));

    web->markerText = QStringLiteral("marked");
    const auto result = f.reader.readNow();
    EXPECT_EQ(result.text, QStringLiteral("marked"));
    EXPECT_TRUE(f.log.contains(QStringLiteral("AXWebArea 命中(firefox)，TextMarker 兜底读取成功：(6字符)")));
}

TEST(AccessibilitySelectionReader, AsksEachBrowserProcessOnceForItsWebTree)
{
    AxFixture f;
    auto first = f.browser(42);
    f.reader.readNow();
    f.reader.readNow();
    EXPECT_EQ(first->enhancedCalls, 1);
    auto restarted = f.browser(43);
    f.reader.readNow();
    EXPECT_EQ(restarted->enhancedCalls, 1);
    EXPECT_EQ(f.reader.enhancedUIEnabledPIDs(), (QSet<qint64>{42, 43}));
    // Without windows the application element itself is searched.
    EXPECT_EQ(restarted->childrenCalls, 1);
}

TEST(AccessibilitySelectionReader, StopsOnceItsTimeBudgetIsSpent)
{
    AxFixture f;
    auto app = f.browser();
    auto window = FakeAxElement::make(QStringLiteral("w"));
    app->wins = {window};
    auto nodes = chainWithWebAreaAt(window, 10);
    for (auto& node : nodes) {
        node->onQuery = [&f] { f.clock.advance(50); }; // a slow application
    }
    const qint64 start = f.clock.nowMs();
    EXPECT_EQ(f.reader.readNow().outcome, Outcome::Nothing);
    EXPECT_TRUE(f.log.contains(QStringLiteral("读取选中文本超出时间上限（300ms），停止查找")));
    EXPECT_FALSE(f.log.contains(kNotFound));
    EXPECT_LE(f.clock.nowMs() - start, 350);
}

// The result of one read that ends at once.
SelectedTextReader::Result readOnce(SelectedTextReader& reader)
{
    std::optional<SelectedTextReader::Result> result;
    reader.read([&](SelectedTextReader::Result r) { result = std::move(r); });
    EXPECT_TRUE(result.has_value());
    return result.value_or(SelectedTextReader::Result::nothing());
}

TEST(PrimarySelectionReader, ReadsOnlyASelectionMadeSinceItLastLooked)
{
    test::FakePasteboard primary;
    test::FakeActiveApp activeApp;
    activeApp.app = ActiveApp{QStringLiteral("gedit"), 7};
    PrimarySelectionReader reader(primary, activeApp);
    test::LogCapture log;

    primary.copyFromElsewhere(QStringLiteral("before we watched"));
    reader.markSeen();
    const auto stale = readOnce(reader); // a window move: PRIMARY did not change
    EXPECT_EQ(stale.outcome, Outcome::Nothing);
    EXPECT_TRUE(log.contains(QStringLiteral("PRIMARY 选区自上次读取后未变化，跳过读取")));

    primary.copyFromElsewhere(QStringLiteral("new"));
    EXPECT_EQ(readOnce(reader).text, QStringLiteral("new"));
    EXPECT_EQ(readOnce(reader).outcome, Outcome::Nothing); // read once

    primary.copyFromElsewhere(QString());
    EXPECT_EQ(readOnce(reader).outcome, Outcome::Nothing);
    primary.copyFromElsewhere(QStringLiteral("again"));
    EXPECT_EQ(readOnce(reader).text, QStringLiteral("again"));

    // A selection in a file manager is not read, and not later either.
    activeApp.app = ActiveApp{QStringLiteral("org.gnome.Nautilus"), 9};
    primary.copyFromElsewhere(QStringLiteral("secret-plans.odt"));
    const int reads = primary.reads;
    EXPECT_EQ(readOnce(reader).outcome, Outcome::Nothing);
    EXPECT_EQ(primary.reads, reads);
    EXPECT_TRUE(log.contains(QStringLiteral("前台应用在黑名单中，跳过 PRIMARY 选区读取")));
    activeApp.app = ActiveApp{QStringLiteral("gedit"), 7};
    EXPECT_EQ(readOnce(reader).outcome, Outcome::Nothing);

    // A huge selection is read up to a little over the cut every sent text gets.
    log.clear();
    primary.copyFromElsewhere(QString(300000, QLatin1Char('a')));
    EXPECT_EQ(readOnce(reader).text.size(), kMaxReadTextBytes);
    EXPECT_TRUE(log.contains(QStringLiteral("PRIMARY 选区文本超过 204804 bytes，只读取了前 204804 bytes")));
}

TEST(ChainedSelectionReader, FirstAnswerWinsAndARefusalStopsTheChain)
{
    struct Scripted final : SelectedTextReader {
        Result answer;
        int reads = 0;
        int marks = 0;
        void markSeen() override { ++marks; }
        void read(Done done) override
        {
            ++reads;
            done(answer);
        }
    } first, second;
    second.answer = SelectedTextReader::Result::found(QStringLiteral("primary"));
    ChainedSelectionReader chain({&first, &second});

    chain.markSeen();
    EXPECT_EQ(first.marks + second.marks, 2);
    EXPECT_EQ(readOnce(chain).text, QStringLiteral("primary"));

    first.answer = SelectedTextReader::Result::found(QStringLiteral("ax"));
    EXPECT_EQ(readOnce(chain).text, QStringLiteral("ax"));

    first.answer = SelectedTextReader::Result::refused();
    second.reads = 0;
    EXPECT_EQ(readOnce(chain).outcome, Outcome::Refused);
    EXPECT_EQ(second.reads, 0);
}
