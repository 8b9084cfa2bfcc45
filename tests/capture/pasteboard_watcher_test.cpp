// The pasteboard watch over an in-memory pasteboard: the change count, the phone's own text, one poll.
#include "capture/capture_services.h"
#include "capture/pasteboard_watcher.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "support/fake_pasteboard.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrl>

using namespace tn;
using test::waitFor;

namespace {

// A screenshot monitor that only records its start.
class RecordingMonitor final : public ScreenshotFileMonitor {
public:
    // start() only counts its calls, so a test can check how often the watcher started the
    // monitor; no detection runs, and a test fires onScreenshotDetected itself.
    void start() override { ++starts; }
    int starts = 0;
};

// The watcher is declared last, so the log, the pasteboard, the monitor and reachable are all
// built before its constructor takes their addresses, and they are destroyed after it.
struct WatcherTest : ::testing::Test {
    // The reachability lambda reads reachable through this on each call, so a test can clear the
    // flag after construction and the next check sees it.
    WatcherTest()
        : watcher(PasteboardWatcher::Config{Ms{20}},
                  PasteboardWatcher::Environment{&pasteboard, [this] { return reachable; }, &monitor})
    {
    }

    // The lines of one check that say what became of the change.
    QStringList verdicts() const
    {
        // Keeps, in order, only the clipboard-category messages that report a verdict, so other
        // clipboard lines do not break the comparison with a case's expected lines.
        return log.messages(QStringLiteral("剪贴板")).filter(QRegularExpression(QStringLiteral("剪贴板(发生|内容|变化)|跳过一次")));
    }

    test::LogCapture log;
    test::FakePasteboard pasteboard;
    RecordingMonitor monitor;
    bool reachable = true;
    PasteboardWatcher watcher;
};

} // namespace

// The cases run one after another on the same watcher and pasteboard, so each one starts from the
// change count the previous case left behind.
TEST_F(WatcherTest, EachCheckHandsOnOnlyAChangeThePhoneDidNotCause)
{
    struct Case {
        const char* name;
        std::function<void(WatcherTest&)> act;
        QStringList lines;
    };
    const QString changed = QStringLiteral("系统剪贴板发生了变化");
    const std::vector<Case> cases = {
        {"no change", [](WatcherTest&) {}, {}},
        {"a change of text", [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(QStringLiteral("new")); }, {changed}},
        {"a change without text", [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(std::nullopt); }, {changed}},
        {"the phone's text, seen again after a late change notice",
         [](WatcherTest& t) {
             // writePhoneText records the pasteboard's change count and the text's fingerprint, as
             // the next test checks.
             t.watcher.writePhoneText(QStringLiteral("from phone"));
             // The extra count makes the check see a change, so only the fingerprint match keeps
             // the phone's own text from being sent back.
             ++t.pasteboard.count; // the platform announces our own write once more, later
         },
         {QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传")}},
        {"the phone's text copied again elsewhere",
         [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(QStringLiteral("from phone")); },
         {QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传")}},
        {"a change while the phone's write is under way",
         [](WatcherTest& t) {
             t.pasteboard.copyFromElsewhere(QStringLiteral("x"));
             // The flag is set after the change, so the check finds a change and skips it once.
             t.watcher.suppressNextClipboardSync = true;
         },
         {QStringLiteral("跳过一次由 iOS 写入触发的剪贴板回传")}},
        {"a change while no phone can be reached",
         [](WatcherTest& t) {
             // With no phone reachable, the check still logs the change and then logs that the
             // sync was skipped.
             t.reachable = false;
             t.pasteboard.copyFromElsewhere(QStringLiteral("y"));
         },
         {changed, QStringLiteral("系统剪贴板变化：手机未连接，跳过同步")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared before each case, so verdicts() holds only the lines of this one
        // check.
        log.clear();
        c.act(*this);
        watcher.handlePasteboardChange();
        EXPECT_EQ(verdicts(), c.lines);
    }
}

TEST_F(WatcherTest, ThePhonesTextIsWrittenWithoutLoggingIt)
{
    watcher.writePhoneText(QStringLiteral("abc"));
    EXPECT_EQ(pasteboard.text, QStringLiteral("abc"));
    // The watcher takes the count after its own write, so the next poll does not treat that write
    // as a change.
    EXPECT_EQ(watcher.lastSystemPasteboardChangeCount, pasteboard.count);
    EXPECT_EQ(watcher.lastInboundClipboardFingerprint, PasteboardWatcher::textFingerprint(QStringLiteral("abc")));
    EXPECT_TRUE(log.contains(QStringLiteral("已将来自 iOS 的文本写入剪贴板（3 chars）")));
    // Only the length appears in the log ("3 chars" for "abc"); no message may contain the text
    // itself.
    for (const auto& m : log.messages()) {
        EXPECT_FALSE(m.contains(QLatin1String("abc"))) << m.toStdString();
    }
}

TEST_F(WatcherTest, AFailedWriteChangesNothing)
{
    pasteboard.writable = false;
    watcher.writePhoneText(QStringLiteral("x"));
    EXPECT_TRUE(log.contains(QStringLiteral("写入来自 iOS 的文本到剪贴板失败")));
    // A failed write sets neither the skip flag nor the fingerprint, so the next outside change is
    // not mistaken for the phone's.
    EXPECT_FALSE(watcher.suppressNextClipboardSync);
    EXPECT_FALSE(watcher.lastInboundClipboardFingerprint.has_value());
    // The fingerprint is deterministic for equal text and carries the "text:" prefix.
    EXPECT_EQ(PasteboardWatcher::textFingerprint(QStringLiteral("x")), PasteboardWatcher::textFingerprint(QStringLiteral("x")));
    EXPECT_TRUE(PasteboardWatcher::textFingerprint(QStringLiteral("x")).startsWith(QLatin1String("text:")));
}

TEST_F(WatcherTest, RestartsKeepOnePollAndStartTheScreenshotMonitor)
{
    for (int i = 0; i < 4; ++i) {
        watcher.startClipboardWatch();
    }
    // Every start reaches the screenshot monitor, even when a poll is already running.
    EXPECT_EQ(monitor.starts, 4);
    // Pending events run first, then the read counter is reset, so only reads during the 400 ms
    // wait are counted.
    test::processEvents();
    pasteboard.countReads = 0;
    // The predicate is never true, so waitFor just runs the event loop for the full 400 ms.
    waitFor([] { return false; }, 400);
    // One 20 ms poll reads the count about 20 times in 400 ms; four polls would read it about 80 times.
    EXPECT_LT(pasteboard.countReads, 35);
    // More than 5 reads shows that a poll survived the restarts.
    EXPECT_GT(pasteboard.countReads, 5);

    pasteboard.copyFromElsewhere(QStringLiteral("polled"));
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("系统剪贴板发生了变化")); }));
}

TEST_F(WatcherTest, ADetectedScreenshotIsPostedAsAFile)
{
    watcher.startClipboardWatch();
    ASSERT_TRUE(monitor.onScreenshotDetected);
    QVariantMap info;
    // info is read right after the monitor callback returns, so this test depends on the observer
    // running while the notification is posted.
    auto token = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
        [&](const Notification& n) { info = n.userInfo; });
    monitor.onScreenshotDetected(QStringLiteral("/tmp/shot.png"));
    // The detected path is posted as a local file URL.
    EXPECT_EQ(info.value(QStringLiteral("fileURL")).toUrl(), QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png")));
    EXPECT_TRUE(info.value(QStringLiteral("isScreenshot")).toBool());
}
