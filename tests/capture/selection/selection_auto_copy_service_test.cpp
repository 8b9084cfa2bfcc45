// The selection service on fakes: gestures to one delayed read, its gates, and what it publishes.
#include "capture/selection/selection_auto_copy_service.h"
#include "core/notification_names.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "support/fake_selection_platform.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;

namespace {

using K = KeyPress;

struct Fixture : test::FakeSelectionEnvironment {
    SelectionAutoCopyService service{environment()};
    test::LogCapture log;
    QStringList posts;
    ObserverToken observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveText), nullptr, NotificationCenter::Delivery::Posting,
        [this](const Notification& n) { posts << n.userInfo.value(QStringLiteral("text")).toString(); });

    Fixture() { service.startSelectionMonitoring(); }

    // A drag selection, then the delay.
    void selectAndWait(const QString& selected)
    {
        reader.text = selected;
        input.dragSelect();
        scheduler.advance(1500);
    }
};

} // namespace

TEST(SelectionAutoCopyService, ABurstOfGesturesGivesOneRead1500msAfterTheLast)
{
    Fixture f;
    f.reader.text = QStringLiteral("hello");
    f.input.dragSelect();
    f.scheduler.advance(400);
    f.input.press({5, 5}, 2);
    f.input.release({5, 5}, 2);
    f.scheduler.advance(400);
    f.input.key(K::Control | K::NumLock, U'a');

    f.scheduler.advance(1499);
    EXPECT_EQ(f.reader.reads, 0);
    f.scheduler.advance(1);
    EXPECT_EQ(f.reader.reads, 1);
    EXPECT_EQ(f.posts, QStringList{QStringLiteral("hello")});
    EXPECT_EQ(f.log.messages(QStringLiteral("选中复制")),
              (QStringList{QStringLiteral("检测到拖拽选中文本"), QStringLiteral("检测到左键多击选中（clickCount=2）"),
                           QStringLiteral("检测到 ⌘A 全选快捷键"), QStringLiteral("延迟 1.5s 后开始读取选中文本 [⌘A]"),
                           QStringLiteral("检测到文本选中，已写入 OutboundContentStore：(5字符)，连接状态=已连接，断线自动复制=开启")}));
}

TEST(SelectionAutoCopyService, AGatedKeyCancelsThePendingReadAnOrdinaryKeyKeepsIt)
{
    const struct {
        const char* name;
        std::function<void(Fixture&)> gate;
    } cases[] = {
        {"no phone", [](Fixture& f) { f.reachable = false; }},
        {"not trusted", [](Fixture& f) { f.trust.trusted = false; }},
        {"file manager in front", [](Fixture& f) { f.activeApp.app = ActiveApp{QStringLiteral("Thunar"), 9}; }},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.reader.text = QStringLiteral("t");
        f.input.dragSelect();
        c.gate(f);
        f.input.key(0, U'x');
        EXPECT_FALSE(f.service.isReadPending()) << c.name;
        f.scheduler.advance(5000);
        EXPECT_EQ(f.reader.reads, 0) << c.name;
        EXPECT_EQ(f.log.messages().size(), 1) << c.name; // only the gesture line: cancelling is silent
    }
    Fixture f;
    f.input.dragSelect();
    f.input.key(K::Control, U'c');
    f.input.key(0, U'x');
    EXPECT_TRUE(f.service.isReadPending());
    f.scheduler.advance(1500);
    EXPECT_EQ(f.reader.reads, 1);
}

TEST(SelectionAutoCopyService, SchedulingGatesLogTheirReasonAndScheduleNothing)
{
    const struct {
        std::function<void(Fixture&)> gate;
        QString line;
    } cases[] = {
        {[](Fixture& f) { f.reachable = false; }, QStringLiteral("自动复制未启用，跳过选中读取 [拖拽]")},
        {[](Fixture& f) { f.trust.trusted = false; }, QStringLiteral("未授权 Accessibility，跳过选中读取 [拖拽]")},
        {[](Fixture& f) { f.activeApp.app = ActiveApp{QStringLiteral("org.gnome.Nautilus"), 3}; },
         QStringLiteral("前台应用 org.gnome.Nautilus 在黑名单中，跳过选中读取 [拖拽]")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.input.dragSelect(); // pending
        c.gate(f);
        f.input.dragSelect(); // refused: cancels the earlier one too
        EXPECT_TRUE(f.log.contains(c.line)) << c.line.toStdString();
        EXPECT_FALSE(f.service.isReadPending());
        EXPECT_EQ(f.scheduler.pendingCount(), 0);
    }
}

TEST(SelectionAutoCopyService, SendsEachNewSelectionOnceWithoutLoggingIt)
{
    Fixture f;
    for (const char* text : {"A", "A", "B", "A"}) {
        f.selectAndWait(QString::fromLatin1(text));
    }
    EXPECT_EQ(f.posts, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_TRUE(f.log.contains(QStringLiteral("选中文本与上次相同，跳过重复上报")));

    f.lanConnected = false;
    Settings::AllowDisconnectedAutoCopy.set(false, *f.settings);
    f.selectAndWait(QStringLiteral("  秘密 文本\n"));
    EXPECT_EQ(f.posts.last(), QStringLiteral("秘密 文本"));
    EXPECT_TRUE(f.log.contains(
        QStringLiteral("检测到文本选中，已写入 OutboundContentStore：(5字符)，连接状态=未连接，断线自动复制=关闭")));
    for (const QString& line : f.log.messages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("秘密"))) << line.toStdString();
    }
}

TEST(SelectionAutoCopyService, TheReadChecksItsConditionsAgain)
{
    const struct {
        std::function<void(Fixture&)> change;
        QString line;
    } cases[] = {
        {[](Fixture& f) { f.reachable = false; }, QStringLiteral("自动复制未启用，跳过写入剪贴板")},
        {[](Fixture& f) { f.trust.trusted = false; }, QStringLiteral("AX 未授权，跳过写入剪贴板")},
        {[](Fixture& f) { f.reader.text.reset(); }, QStringLiteral("未读取到任何选中文本")},
        {[](Fixture& f) { f.reader.text = QStringLiteral(" \u200D\n"); }, QStringLiteral("选中文本归一化后为空，跳过")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.reader.text = QStringLiteral("x");
        f.input.dragSelect();
        c.change(f);
        f.scheduler.advance(1500);
        EXPECT_TRUE(f.log.contains(c.line)) << c.line.toStdString();
        EXPECT_TRUE(f.posts.isEmpty()) << c.line.toStdString();
    }
}

TEST(SelectionAutoCopyService, WatchesInputOnlyWhileStartedAndSwitchedOn)
{
    Fixture f;
    f.service.startSelectionMonitoring();
    EXPECT_EQ(f.input.starts, 1);

    f.input.dragSelect();
    f.service.setEnabled(false);
    EXPECT_FALSE(f.input.isRunning());
    EXPECT_FALSE(f.service.isReadPending());
    f.scheduler.advance(5000);
    EXPECT_EQ(f.reader.reads, 0);

    f.service.setEnabled(true);
    EXPECT_TRUE(f.input.isRunning());
    EXPECT_EQ(f.reader.marks, 2); // what was selected while unwatched is not sent
    f.selectAndWait(QStringLiteral("kept"));
    f.service.stopSelectionMonitoring();
    EXPECT_FALSE(f.input.isRunning());
    EXPECT_TRUE(f.service.isEnabled());
    EXPECT_EQ(f.service.lastCopiedSelection(), QStringLiteral("kept"));

    f.service.startSelectionMonitoring();
    EXPECT_EQ(f.input.starts, 3);
    f.selectAndWait(QStringLiteral("kept"));
    EXPECT_EQ(f.posts.size(), 1);
}

TEST(SelectionAutoCopyService, StaysIdleWhereInputCannotBeWatched)
{
    test::FakeSelectionEnvironment env;
    env.input.available = false;
    env.trust.trusted = false;
    SelectionAutoCopyService service(env.environment());
    service.startSelectionMonitoring();
    service.publishSelection();
    EXPECT_FALSE(env.input.isRunning());
    EXPECT_EQ(env.reader.reads, 0);
}

TEST(SelectionAutoCopyService, AReadThatEndsAfterTheSwitchWentOffPublishesNothing)
{
    Fixture f;
    f.reader.hold = true; // the selection's owner takes its time
    f.selectAndWait(QStringLiteral("late"));
    ASSERT_EQ(f.reader.reads, 1);
    f.service.setEnabled(false);
    f.reader.answer();
    EXPECT_TRUE(f.posts.isEmpty());

    f.service.setEnabled(true);
    f.selectAndWait(QStringLiteral("in time"));
    f.reader.answer();
    EXPECT_EQ(f.posts, QStringList{QStringLiteral("in time")});
}
