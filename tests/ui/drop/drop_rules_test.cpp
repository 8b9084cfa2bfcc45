/*
 * Checks the drop rules on their own, without controllers or windows, as tables of cases. Each row
 * sets sign-in, phone reachability and a busy transfer through `test::DropFlags`, runs one rule
 * function on the dropped URLs, and compares the whole DropDecision. It also checks how many times
 * the gate was asked whether a transfer is active. The floating panel decides in one call. The
 * main window first decides whether to take the drop (`refuseWindowDrop`) and then processes the
 * taken files (`processWindowDrop`).
 */
#include "support/qt_printers.h"
#include "ui/drop/drop_support.h"

#include <gtest/gtest.h>

using namespace tn;
using test::files;
using O = DropDecision::Outcome;

namespace {

// One row of a rule table: `posted` is the expected list of files to send, `warnings` the expected
// log lines in order, `message` the notice for the user, and `transferAsked` how many times the
// busy check should run.
struct Case {
    const char* name;
    bool signedIn, reachable, busy;
    QList<QUrl> dropped;
    bool accepted;
    O outcome;
    QList<QUrl> posted;
    QStringList warnings;
    QString message;
    int transferAsked;
};

// The rows are checked in a loop, so SCOPED_TRACE attaches the row's name to every failure below.
void expectDecision(const Case& c, const DropDecision& d, int transferAsked)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.accepted, c.accepted);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.files, c.posted);
    EXPECT_EQ(d.warnings, c.warnings);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(transferAsked, c.transferAsked);
}

} // namespace

TEST(DropRules, FloatingPanel)
{
    const QString skip1 = QStringLiteral("悬浮窗拖拽：跳过 1 个不在白名单的文件");
    const QString busy = QStringLiteral("悬浮窗拖拽：上一份文件仍在传输中，拒绝新文件");
    const QString onlySupported = QStringLiteral("仅支持 PDF/Word/PPT/图片格式");
    // In the busy row, the skip is counted before the transfer check, so both warnings appear in
    // that order and the gate is asked once. Rows refused for sign-in or phone, and rows with
    // nothing supported, never ask. Web links and file URLs naming another host are not files and
    // are not accepted, but a localhost file URL next to a web link is kept.
    const Case cases[] = {
        {"mixed drop sends the supported files in order", true, true, false, files({"a.png", "b.png", "c.txt"}), true,
         O::send, files({"a.png", "b.png"}), {skip1}, QStringLiteral("已跳过 1 个不支持格式"), 1},
        {"only unsupported files", true, true, false, files({"x.zip", "y.txt"}), true, O::unsupported, {},
         {QStringLiteral("悬浮窗拖拽：文件类型不在白名单 x.zip")}, onlySupported, 0},
        {"busy link refuses, after counting the skip", true, true, true, files({"a.png", "c.txt"}), true, O::busy, {},
         {skip1, busy}, {}, 1},
        {"not signed in is taken and sends nothing", false, true, false, files({"a.png"}), true, O::notSignedIn, {}, {},
         QStringLiteral("请先登录"), 0},
        {"no phone is taken and sends nothing", true, false, false, files({"a.png"}), true, O::phoneUnreachable, {}, {},
         QStringLiteral("已断开与手机的通讯"), 0},
        {"a web link is no file", true, true, false, files({"http://h/a.png"}), false, O::noFiles, {}, {}, {}, 0},
        {"a file on another host is no file", true, true, false, files({"file://otherhost/a.png"}), false, O::noFiles, {},
         {}, {}, 0},
        {"web links are passed over, local files kept", true, true, false,
         files({"https://h/b.png", "file://localhost/tmp/drop/a.png"}), true, O::send,
         files({"a.png"}), {}, {}, 1},
    };
    for (const Case& c : cases) {
        // The flags are filled in declaration order: signed in, reachable, busy.
        test::DropFlags flags{c.signedIn, c.reachable, c.busy};
        const DropDecision d = evaluatePanelDrop(flags.gate(), c.dropped);
        expectDecision(c, d, flags.transferAsked);
    }
}

// The last row shows that a signed-in, reachable drag offering URLs yields no refusal, which means
// the window takes the drop.
TEST(DropRules, MainWindowRefusesBeforeTakingTheDrop)
{
    struct Refusal {
        bool signedIn, reachable, offersUrls;
        std::optional<O> outcome;
        QString message;
    };
    const Refusal cases[] = {
        {false, true, true, O::notSignedIn, QStringLiteral("请先登录")},
        {true, false, true, O::phoneUnreachable, QStringLiteral("已断开与手机的通讯")},
        {true, true, false, O::noFiles, {}},
        {true, true, true, std::nullopt, {}},
    };
    for (const Refusal& c : cases) {
        test::DropFlags flags{c.signedIn, c.reachable};
        const auto refusal = refuseWindowDrop(flags.gate(), c.offersUrls);
        // Asserting first guarantees `*c.outcome` is only read when both the refusal and the
        // expected outcome are present.
        ASSERT_EQ(refusal.has_value(), c.outcome.has_value());
        if (refusal) {
            EXPECT_FALSE(refusal->accepted);
            EXPECT_EQ(refusal->outcome, *c.outcome);
            EXPECT_EQ(refusal->message, c.message);
        }
    }
}

// Unlike the panel, the window has already taken the drop, so a web link gives unsupported with
// the all-unsupported log line and notice, not a refusal.
TEST(DropRules, MainWindowProcessesTheTakenFiles)
{
    const QString none = QStringLiteral("主窗口拖拽：所有文件类型均不在白名单");
    const QString onlySupported = QStringLiteral("仅支持 PDF/Word/PPT/图片格式");
    const Case cases[] = {
        {"one image", true, true, false, files({"a.png"}), true, O::send, files({"a.png"}), {}, {}, 1},
        {"mixed drop", true, true, false, files({"a.png", "b.png", "c.txt"}), true, O::send, files({"a.png", "b.png"}),
         {QStringLiteral("主窗口拖拽：跳过 1 个不在白名单的文件")}, QStringLiteral("已跳过 1 个不支持格式"), 1},
        {"only a zip", true, true, false, files({"x.zip"}), true, O::unsupported, {}, {none}, onlySupported, 0},
        {"a web link loads nothing", true, true, false, files({"http://h/a.png"}), true, O::unsupported, {}, {none},
         onlySupported, 0},
        {"busy link", true, true, true, files({"a.png"}), true, O::busy, {},
         {QStringLiteral("主窗口拖拽：上一份文件仍在传输中，拒绝新文件")}, {}, 1},
    };
    for (const Case& c : cases) {
        test::DropFlags flags{c.signedIn, c.reachable, c.busy};
        const DropDecision d = processWindowDrop(flags.gate(), c.dropped);
        expectDecision(c, d, flags.transferAsked);
    }
}
