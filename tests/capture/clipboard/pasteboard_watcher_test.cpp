// The pasteboard watch over an in-memory pasteboard: the change count, the phone's own text, one poll.
#include "capture/clipboard/pasteboard_reading.h"
#include "capture/clipboard/pasteboard_watcher.h"
#include "capture/private_temp_store.h"
#include "capture/screenshots/screenshot_file_monitor.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "support/fake_pasteboard.h"
#include "support/files.h"
#include "support/images.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

using namespace tn;
using test::waitFor;

namespace {

// A screenshot monitor that only records its start.
class RecordingMonitor final : public ScreenshotFileMonitor {
public:
    // Each startClipboardWatch call reaches this, so the restart test can expect four starts from
    // four calls.
    void start() override { ++starts; }
    int starts = 0;
};

// One posted notification, copied out of the observer so a test can inspect it after the check
// that posted it has returned.
struct Posted {
    QString name;
    QVariantMap userInfo;
};

// The watcher is declared last, so it is built after the pasteboard, monitor, store, `reachable`
// and `now` that its environment points to or reads, and destroyed before them.
struct WatcherTest : ::testing::Test {
    WatcherTest()
        : watcher(PasteboardWatcher::Config{Ms{20}, Ms{1000}}, [this] {
            PasteboardWatcher::Environment env;
            env.pasteboard = &pasteboard;
            // Reads `reachable` at each call rather than copying it, so a case can flip
            // reachability between two copies.
            env.isPhoneReachable = [this] { return reachable; };
            env.screenshotMonitor = &monitor;
            env.store = &store;
            // The watcher's clock is the fixture's `now`, which tests advance by hand (usually
            // 5000 per copy) instead of waiting.
            env.nowMs = [this] { return now; };
            return env;
        }())
    {
        // Both notifications land in `posted`. The tests check `posted` straight after a
        // synchronous check, so delivery happens during the post itself. The tokens are kept in
        // `observers` for the fixture's lifetime.
        for (const char* name : {Notifications::DidReceiveText, Notifications::DidReceiveFileURL}) {
            observers.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
                [this](const Notification& n) { posted.push_back({n.name, n.userInfo}); }));
        }
    }

    // Another application copies this content; the next check sees it.
    void copy(std::function<void(QMimeData&)> fill)
    {
        // The caller fills the data. The fake pasteboard then takes it as another program's copy,
        // and the check is run directly rather than waiting for a poll.
        auto data = std::make_unique<QMimeData>();
        fill(*data);
        pasteboard.copyFromElsewhere(std::move(data));
        // When the pasteboard holds reads, this check only starts a read; the posting happens once
        // the read is finished.
        watcher.handlePasteboardChange();
    }
    void copyText(const QString& text)
    {
        copy([&](QMimeData& m) { m.setText(text); });
    }
    QStringList postedTexts() const
    {
        // A file notification has no "text" key, so it contributes an empty string here; the list
        // keeps posting order.
        QStringList texts;
        for (const auto& p : posted) {
            texts << p.userInfo.value(QStringLiteral("text")).toString();
        }
        return texts;
    }

    // The lines of one check that say what became of the change.
    QStringList verdicts() const
    {
        // Of this category's messages, keeps only those where the category word is followed by one
        // of the three listed words, or that contain the skip-once phrase. These are the per-check
        // outcome lines the first test compares.
        return log.messages(QStringLiteral("剪贴板")).filter(QRegularExpression(QStringLiteral("剪贴板(发生|内容|变化)|跳过一次")));
    }

    test::LogCapture log;
    test::FakePasteboard pasteboard;
    RecordingMonitor monitor;
    QTemporaryDir storeDir;
    PrivateTempStore store{storeDir.filePath(QStringLiteral("store"))};
    // Starts reachable; cases that set it false either restore it or are the last case to run.
    bool reachable = true;
    // Any starting point works as long as tests only move it forward; each case adds 5000 ms or
    // more.
    qint64 now = 100000;
    std::vector<Posted> posted;
    std::vector<ObserverToken> observers;
    PasteboardWatcher watcher;
};

} // namespace

// The cases run in order on one fixture and one watcher, so state carries over. The "copied again
// elsewhere" case still matches because the earlier case's writePhoneText left its fingerprint in
// place.
TEST_F(WatcherTest, EachCheckHandsOnOnlyAChangeThePhoneDidNotCause)
{
    struct Case {
        const char* name;
        std::function<void(WatcherTest&)> act;
        QStringList lines;
    };
    // The line a check logs for a change that is not skipped for matching the phone's text or for
    // a pending phone write.
    const QString changed = QStringLiteral("系统剪贴板发生了变化");
    const std::vector<Case> cases = {
        {"no change", [](WatcherTest&) {}, {}},
        {"a change of text", [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(QStringLiteral("new")); }, {changed}},
        {"a change without text", [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(std::nullopt); }, {changed}},
        {"the phone's text, seen again after a late change notice",
         [](WatcherTest& t) {
             // writePhoneText records the new change count as seen, so this write alone would
             // produce no change.
             t.watcher.writePhoneText(QStringLiteral("from phone"));
             // Bumping the count by hand makes the check see a change whose content matches the
             // phone's fingerprint. The expected outcome is only the echo line, without the
             // general change line.
             ++t.pasteboard.count; // the platform announces our own write once more, later
         },
         {QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传")}},
        {"the phone's text copied again elsewhere",
         [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(QStringLiteral("from phone")); },
         {QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传")}},
        {"a change while the phone's write is under way",
         [](WatcherTest& t) {
             // A real change is on the pasteboard, but the flag makes this check skip once. Only
             // the skip-once line is expected.
             t.pasteboard.copyFromElsewhere(QStringLiteral("x"));
             t.watcher.suppressNextClipboardSync = true;
         },
         {QStringLiteral("跳过一次由 iOS 写入触发的剪贴板回传")}},
        {"a change while no phone can be reached",
         [](WatcherTest& t) {
             // With no phone, the change line is still logged, followed by a skip line that gives
             // only the text's length: "y" is 1 character.
             t.reachable = false;
             t.pasteboard.copyFromElsewhere(QStringLiteral("y"));
         },
         {changed, QStringLiteral("系统剪贴板变化：手机未连接，跳过同步：文字（1 字符）")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case keeps earlier cases' lines out of this case's verdicts.
        log.clear();
        c.act(*this);
        watcher.handlePasteboardChange();
        EXPECT_EQ(verdicts(), c.lines);
    }
}

// After the write, the watcher's stored count equals the pasteboard's, so the next check sees no
// change from it. The stored fingerprint is the one textFingerprint gives for the same text.
TEST_F(WatcherTest, ThePhonesTextIsWrittenWithoutLoggingIt)
{
    watcher.writePhoneText(QStringLiteral("abc"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("abc"));
    EXPECT_EQ(watcher.lastSystemPasteboardChangeCount, pasteboard.count);
    EXPECT_EQ(watcher.lastInboundClipboardFingerprint, PasteboardWatcher::textFingerprint(QStringLiteral("abc")));
    // Only the length is logged ("abc" is 3 chars), and the loop below checks that no message
    // carries the text itself.
    EXPECT_TRUE(log.contains(QStringLiteral("已将来自 iOS 的文本写入剪贴板（3 chars）")));
    for (const auto& m : log.messages()) {
        EXPECT_FALSE(m.contains(QLatin1String("abc"))) << m.toStdString();
    }
}

// With an unwritable pasteboard, the failure is logged and no suppression flag or fingerprint is
// left behind, so a later real copy of "x" would not be mistaken for an echo.
TEST_F(WatcherTest, AFailedWriteChangesNothing)
{
    pasteboard.writable = false;
    watcher.writePhoneText(QStringLiteral("x"));
    EXPECT_TRUE(log.contains(QStringLiteral("写入来自 iOS 的文本到剪贴板失败")));
    EXPECT_FALSE(watcher.suppressNextClipboardSync);
    EXPECT_FALSE(watcher.lastInboundClipboardFingerprint.has_value());
    // The fingerprint is deterministic for equal text and carries a "text:" prefix; only those two
    // properties are checked.
    EXPECT_EQ(PasteboardWatcher::textFingerprint(QStringLiteral("x")), PasteboardWatcher::textFingerprint(QStringLiteral("x")));
    EXPECT_TRUE(PasteboardWatcher::textFingerprint(QStringLiteral("x")).startsWith(QLatin1String("text:")));
}

// Four restarts start the screenshot monitor four times but must leave a single poll running. This
// test runs the event loop, unlike the tests that call handlePasteboardChange directly.
TEST_F(WatcherTest, RestartsKeepOnePollAndStartTheScreenshotMonitor)
{
    for (int i = 0; i < 4; ++i) {
        watcher.startClipboardWatch();
    }
    EXPECT_EQ(monitor.starts, 4);
    // Lets anything the restarts queued run before counting, so the count covers only steady
    // polling.
    test::processEvents();
    pasteboard.countReads = 0;
    waitFor([] { return false; }, 400);
    // One 20 ms poll reads the count about 20 times in 400 ms; four polls would read it about 80 times.
    EXPECT_LT(pasteboard.countReads, 35);
    // The lower bound shows polling is running at all; the upper bound, 35, sits well under the
    // roughly 80 reads that four polls would make.
    EXPECT_GT(pasteboard.countReads, 5);

    // No explicit check follows this copy: the line below can only come from the poll noticing the
    // change.
    pasteboard.copyFromElsewhere(QStringLiteral("polled"));
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("系统剪贴板发生了变化")); }));
}

TEST_F(WatcherTest, ADetectedScreenshotIsPostedAsAFile)
{
    // Screenshots from the folder are posted even with no phone, unlike clipboard copies.
    reachable = false; // screenshots from the folder go whatever the phone's reachability
    watcher.startClipboardWatch();
    // Starting the watch is what installs the monitor's detection callback.
    ASSERT_TRUE(monitor.onScreenshotDetected);
    QVariantMap info;
    auto token = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
        [&](const Notification& n) { info = n.userInfo; });
    QTemporaryDir dir;
    const FileHandle shot = test::openedFile(test::makeFile(dir.path(), QStringLiteral("shot.png"), "png"));
    // Calling the callback directly stands in for the monitor finding a file. It posts the file's
    // URL, the screenshot mark and the very FileHandle that was passed in.
    monitor.onScreenshotDetected(shot);
    EXPECT_EQ(info.value(QStringLiteral("fileURL")).toUrl(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("shot.png"))));
    EXPECT_TRUE(info.value(QStringLiteral("isScreenshot")).toBool());
    EXPECT_EQ(info.value(QStringLiteral("openedFile")).value<FileHandle>(), shot) << "the checked file itself goes on";
}

TEST_F(WatcherTest, EachKindOfContentBecomesOneNotification)
{
    QTemporaryDir dir;
    const QString a = test::makeFile(dir.path(), QStringLiteral("a.pdf"), "a");
    const QString b = test::makeFile(dir.path(), QStringLiteral("b.png"), "b");
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        const char* notification; // none: nothing is posted
        bool isImage = false;
    };
    // Each case expects at most one notification. A file list wins over text that comes with it,
    // and an undecodable image or a password-manager secret posts nothing.
    const std::vector<Case> cases{
        {"three files: the first",
         [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(b)}); },
         Notifications::DidReceiveFileURL},
        {"a file and its name as text: the file",
         [&](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile(b)});
             m.setText(QStringLiteral("b.png"));
         },
         Notifications::DidReceiveFileURL},
        {"a PNG", [](QMimeData& m) { m.setData(QStringLiteral("image/png"), test::encodedImage("PNG", {5, 4})); }, Notifications::DidReceiveFileURL, true},
        {"a TIFF", [](QMimeData& m) { m.setData(QStringLiteral("image/tiff"), test::encodedImage("TIFF", {5, 4})); }, Notifications::DidReceiveFileURL, true},
        {"a BMP", [](QMimeData& m) { m.setData(QStringLiteral("image/bmp"), test::encodedImage("BMP", {5, 4})); }, Notifications::DidReceiveFileURL, true},
        {"a text", [](QMimeData& m) { m.setText(QStringLiteral("你好")); }, Notifications::DidReceiveText},
        {"an empty text", [](QMimeData& m) { m.setText(QString()); }, nullptr},
        {"an image that does not decode", [](QMimeData& m) { m.setData(QStringLiteral("image/tiff"), "garbage"); }, nullptr},
        {"a password manager's secret",
         [](QMimeData& m) {
             m.setText(QStringLiteral("hunter2"));
             m.setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        // Moves the clock on so no case lands just after the previous copy.
        now += 5000;
        copy(c.fill);
        if (!c.notification) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, QString::fromLatin1(c.notification));
        const QVariantMap& info = posted[0].userInfo;
        // Only the text case posts this notification, so its expected text can be fixed here.
        if (posted[0].name == QLatin1String("didReceiveText")) {
            EXPECT_EQ(info.value(QStringLiteral("text")).toString(), QStringLiteral("你好"));
            continue;
        }
        const QUrl url = info.value(QStringLiteral("fileURL")).toUrl();
        EXPECT_EQ(info.value(QStringLiteral("fileURL")).typeId(), QMetaType::QUrl);
        // Only copied images carry the screenshot key. Copied files are posted without it, as the
        // X11 uri-list case also shows.
        EXPECT_EQ(info.contains(QStringLiteral("isScreenshot")), c.isImage);
        if (!c.isImage) {
            EXPECT_TRUE(url == QUrl::fromLocalFile(a) || url == QUrl::fromLocalFile(b));
            continue;
        }
        // A copied image becomes a PNG file of our own, marked as a screenshot.
        EXPECT_TRUE(info.value(QStringLiteral("isScreenshot")).toBool());
        // A copied image is re-encoded into a file owned by the private store, named tn_ followed
        // by anything and .png, and it keeps the source's 5 by 4 size.
        EXPECT_TRUE(store.owns(url.toLocalFile()));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^tn_.+\\.png$")).match(QFileInfo(url.toLocalFile()).fileName()).hasMatch());
        EXPECT_EQ(QImage(url.toLocalFile(), "PNG").size(), QSize(5, 4));
    }
    // `posted` is cleared per case, so this looks at the last case, the secret, once more.
    EXPECT_EQ(posted.size(), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("剪贴板内容被密码管理器标记为机密，不同步")));
    for (const auto& m : log.messages()) {
        EXPECT_FALSE(m.contains(QStringLiteral("你好")) || m.contains(QStringLiteral("hunter2"))) << m.toStdString();
    }
    // The text case's log line counts characters: "你好" is 2, and the loop above shows the content
    // itself never appears.
    EXPECT_TRUE(log.contains(QStringLiteral("文字（2 字符）")));
}

// A copy skipped while no phone can be reached is named in its line: a text by its length only, a file by
// its name, an image by its type and size, a secret by what it is.
TEST_F(WatcherTest, ACopySkippedWhileNoPhoneIsReachableIsNamedInItsLine)
{
    // Every case is copied with no phone reachable, so each yields only the skip line built for
    // its kind.
    reachable = false;
    QTemporaryDir dir;
    // A name with a space and non-Latin characters shows the file's name is logged as it is, not
    // encoded as a URL.
    const QString file = test::makeFile(dir.path(), QStringLiteral("季度 报告.pdf"), "a");
    const QByteArray png = test::encodedImage("PNG", {5, 4});
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        QString skipped;
    };
    const std::vector<Case> cases{
        {"a text", [](QMimeData& m) { m.setText(QStringLiteral("你好 abc")); }, QStringLiteral("文字（6 字符）")},
        {"a file", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(file)}); }, QStringLiteral("文件 季度 报告.pdf")},
        {"an image", [&](QMimeData& m) { m.setData(QStringLiteral("image/png"), png); },
         QStringLiteral("图片（image/png，%1 字节）").arg(png.size())},
        {"a password manager's secret",
         [](QMimeData& m) {
             m.setText(QStringLiteral("hunter2"));
             m.setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
         },
         QStringLiteral("被标记为机密的内容")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        now += 5000;
        copy(c.fill);
        // Exactly one unreachable line per copy, with no other line of that kind.
        EXPECT_EQ(log.messages(QStringLiteral("剪贴板")).filter(QStringLiteral("手机未连接")),
                  QStringList{QStringLiteral("系统剪贴板变化：手机未连接，跳过同步：") + c.skipped});
    }
    EXPECT_TRUE(posted.empty());
    for (const auto& m : log.messages()) {
        EXPECT_FALSE(m.contains(QStringLiteral("你好")) || m.contains(QStringLiteral("hunter2"))) << m.toStdString();
    }
}

// The phone's own write, then a check, posts nothing.
TEST_F(WatcherTest, ThePhonesTextComesBackNeverButACopyAgainDoes)
{
    watcher.writePhoneText(QStringLiteral("X"));
    watcher.handlePasteboardChange();
    EXPECT_TRUE(posted.empty());

    now += 5000;
    copyText(QStringLiteral("Y"));
    now += 5000;
    // Y was copied in between, yet X still matches the phone's last write, so it is skipped as an
    // echo.
    copyText(QStringLiteral("X")); // exactly the phone's last text: an echo
    EXPECT_EQ(postedTexts(), QStringList{QStringLiteral("Y")});
    EXPECT_TRUE(log.contains(QStringLiteral("剪贴板内容与最近一次 iOS 写入一致，跳过回传")));

    // "abc" copied twice, five seconds apart, goes twice; a clipboard manager taking it over at once
    // does not make a third.
    posted.clear();
    now += 5000;
    copyText(QStringLiteral("abc"));
    // Only 300 ms after the same text: taken as the same copy being re-owned, not a new one.
    now += 300;
    copyText(QStringLiteral("abc"));
    // Five seconds later the same text counts as a fresh copy, giving two "abc" posts, not three.
    now += 5000;
    copyText(QStringLiteral("abc"));
    EXPECT_EQ(postedTexts(), (QStringList{QStringLiteral("abc"), QStringLiteral("abc")}));

    // A copied file whose name is the phone's last text is still a file.
    posted.clear();
    QTemporaryDir dir;
    const QString named = test::makeFile(dir.path(), QStringLiteral("X"), "x");
    // The text matches the phone's last write, but the URL makes it a file, so the echo rule does
    // not apply.
    copy([&](QMimeData& m) {
        m.setUrls({QUrl::fromLocalFile(named)});
        m.setText(QStringLiteral("X"));
    });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, QStringLiteral("didReceiveFileURL"));
}

TEST_F(WatcherTest, WhatIsNotSentAtItsChangeIsNeverSent)
{
    // On the pasteboard before the watch starts.
    pasteboard.copyFromElsewhere(QStringLiteral("before"));
    watcher.startClipboardWatch();
    watcher.handlePasteboardChange();
    // Copied while no phone can be reached.
    reachable = false;
    copyText(QStringLiteral("unreachable"));
    reachable = true;
    // Reachability coming back with no new change count does not send the skipped copy; its 11
    // characters appear only in the skip line.
    watcher.handlePasteboardChange();
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("系统剪贴板变化：手机未连接，跳过同步：文字（11 字符）")));

    // A copy made just before the watch is started again (the LAN server restarting) is not lost.
    pasteboard.copyFromElsewhere(QStringLiteral("between"));
    // Unlike the first start, a restart does not treat what is on the pasteboard as already seen,
    // so "between" is posted.
    watcher.startClipboardWatch();
    watcher.handlePasteboardChange();
    EXPECT_EQ(postedTexts(), QStringList{QStringLiteral("between")});
}

TEST_F(WatcherTest, AClipboardManagerTakingACopyOverSendsNothingHoweverLate)
{
    struct Case {
        const char* name;
        std::function<void(WatcherTest&)> copy;
        bool sentAgain;
    };
    const auto text = [](WatcherTest& t) { t.copyText(QStringLiteral("abc")); };
    const auto image = [](WatcherTest& t) {
        t.copy([](QMimeData& m) { m.setData(QStringLiteral("image/png"), test::encodedImage("PNG", {5, 4})); });
    };
    const std::vector<Case> cases{
        {"a text, taken over", text, false},
        {"an image, taken over", image, false},
        {"a text copied again by the user", [](WatcherTest& t) { t.copyText(QStringLiteral("abc")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying a different text first makes each case's copy a real change even when the
        // previous case left "abc".
        copyText(QStringLiteral("something else"));
        now += 5000;
        c.copy(*this);
        posted.clear();
        // Ten minutes is far beyond the 300 ms of the earlier re-ownership case. A takeover still
        // matches what was last synced, so it is skipped however late.
        now += 600000; // the copying program quits ten minutes later
        if (c.sentAgain) {
            c.copy(*this);
        } else {
            // The takeover bumps the change count while keeping the content; the explicit check
            // below is what notices it.
            pasteboard.takeOverByClipboardManager();
            watcher.handlePasteboardChange();
        }
        EXPECT_EQ(posted.size(), c.sentAgain ? 1u : 0u);
        if (!c.sentAgain) {
            EXPECT_TRUE(log.contains(QStringLiteral("剪贴板内容与刚同步的内容相同（剪贴板被重新接管），跳过")));
        }
    }

    // A copy made while no phone was reachable is not sent when a manager takes it over later either.
    reachable = false;
    now += 5000;
    copyText(QStringLiteral("while away"));
    reachable = true;
    posted.clear();
    // The unsent copy was only logged, and a later takeover of it is not treated as a new copy to
    // send.
    pasteboard.takeOverByClipboardManager();
    watcher.handlePasteboardChange();
    EXPECT_TRUE(posted.empty());
}

TEST_F(WatcherTest, ContentOverTheLimitsOrThatDoesNotDecodeSaysSoOnce)
{
    // Eight bytes of a real PNG header followed by 1 << 20 = 1048576 filler bytes make the 1048584
    // bytes the first case's line reports.
    QByteArray fakePng = test::encodedImage("PNG").left(8);
    fakePng += QByteArray(1 << 20, '\x5a');
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        QString line;
        bool posted;
    };
    const std::vector<Case> cases{
        {"random bytes behind the PNG signature", [&](QMimeData& m) { m.setData(QStringLiteral("image/png"), fakePng); },
         QStringLiteral("剪贴板图片无法按 image/png 解码（1048584 bytes），不发送"), false},
        {"an image over 64 MiB",
         [](QMimeData& m) { m.setData(QStringLiteral("image/png"), QByteArray(kMaxSentImageBytes + 1, '\0')); },
         QStringLiteral("剪贴板图片超过 67108864 bytes，不读取也不发送"), false},
        {"a text over the limit", [](QMimeData& m) { m.setText(QString(300000, QLatin1Char('t'))); },
         QStringLiteral("剪贴板文本超过 204804 bytes，只读取了前 204804 bytes"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        posted.clear();
        now += 5000;
        copy(c.fill);
        // Exactly once: a check must not log the same limit line twice.
        EXPECT_EQ(log.messages().count(c.line), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(posted.size(), c.posted ? 1u : 0u);
        // No case leaves a file in the store, not even the image cases that are refused.
        EXPECT_TRUE(QDir(store.root()).entryList(QDir::Files).isEmpty()) << "nothing written for a picture not sent";
    }
    // `posted` now holds only the last case's notification, the truncated text.
    EXPECT_EQ(posted[0].userInfo.value(QStringLiteral("text")).toString().size(), kMaxReadTextBytes);
}

TEST_F(WatcherTest, OneReadAtATime)
{
    // Reads stay pending until finishReads, so a second change can arrive mid-read.
    pasteboard.holdReads = true;
    copyText(QStringLiteral("first"));
    pasteboard.copyFromElsewhere(QStringLiteral("second"));
    // A check during a read does not start a second read; the pasteboard still shows a single
    // read.
    watcher.handlePasteboardChange(); // during the read: waits
    EXPECT_EQ(pasteboard.reads, 1);
    EXPECT_TRUE(watcher.isReading());
    pasteboard.holdReads = false;
    pasteboard.finishReads();
    EXPECT_EQ(postedTexts(), QStringList{QStringLiteral("first")});
    // Without a running watch, the change that came during the read is only picked up by this
    // explicit check.
    watcher.handlePasteboardChange();
    EXPECT_EQ(postedTexts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST_F(WatcherTest, WhileTheWatchRunsAChangeDuringAReadIsReadWhenItEnds)
{
    // Started only to make the watcher follow up after a read; the test never runs the event loop,
    // so no poll fires.
    watcher.startClipboardWatch(); // its polls need the event loop, which this test does not run
    pasteboard.holdReads = true;
    copyText(QStringLiteral("first"));
    pasteboard.copyFromElsewhere(QStringLiteral("second"));
    pasteboard.holdReads = false;
    pasteboard.finishReads();
    EXPECT_EQ(postedTexts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    // The follow-up read of "second" comes from the first read's completion, making two reads in
    // all.
    EXPECT_EQ(pasteboard.reads, 2);
}

TEST_F(WatcherTest, AChangePutOffWhileItsOwnerIsPausedIsReadOnceThePauseEndsIfItStillStands)
{
    // Here the polls do run, through waitFor.
    watcher.startClipboardWatch();
    struct Case {
        const char* name;
        std::function<void(WatcherTest&)> meanwhile;
        QStringList sent;
    };
    const std::vector<Case> cases{
        {"the pause ends", [](WatcherTest& t) { t.pasteboard.ownerPaused = false; }, {QStringLiteral("put off")}},
        {"another program copies", [](WatcherTest& t) { t.pasteboard.copyFromElsewhere(QStringLiteral("newer")); },
         {QStringLiteral("newer")}},
        {"the phone's text replaces it",
         [](WatcherTest& t) {
             t.watcher.writePhoneText(QStringLiteral("from phone"));
             t.pasteboard.ownerPaused = false;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now += 5000;
        posted.clear();
        pasteboard.copyFromElsewhere(QStringLiteral("put off"));
        // While the owner is paused, reads happen but post nothing. Between 0 and 30 reads in 200
        // ms shows about one read per 20 ms poll, not a tight loop.
        pasteboard.ownerPaused = true;
        pasteboard.reads = 0;
        waitFor([] { return false; }, 200);
        EXPECT_TRUE(posted.empty());
        EXPECT_GT(pasteboard.reads, 0);
        EXPECT_LT(pasteboard.reads, 30) << "one read a poll while the owner is paused";
        c.meanwhile(*this);
        waitFor([] { return false; }, 200);
        // Once the pause ends, the change is sent only if it still stands: a newer copy replaces
        // it, and the phone's write leaves nothing to send.
        EXPECT_EQ(postedTexts(), c.sent);
    }
}
