// The pasteboard watch on a real X11 clipboard (Xvfb): xclip, another process, owns the CLIPBOARD
// selection with one target, as a copying application would; selection-owner-helper plays owners that
// answer slowly or log what they are asked.
#include "capture/clipboard/pasteboard_watcher.h"
#include "capture/private_temp_store.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/linux/x11_selection_reader.h"
#include "platform/qt/qt_pasteboard.h"
#include "support/files.h"
#include "support/images.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/run_tool.h"
#include "support/selection_owner.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

using namespace tn;
using namespace tn::test;

namespace {

const QString kHelper = QStringLiteral(SELECTION_OWNER_HELPER);

// The application's clipboard, read by a reader of the test's own whose deadlines run in milliseconds.
class QuickClipboard final : public Pasteboard {
public:
    explicit QuickClipboard(const X11SelectionReaderConfig& config) : reader_("CLIPBOARD", config) { reader_.followOwners(); }
    int changeCount() const override { return QtPasteboard::general().changeCount(); }
    bool clearAndWriteString(const QString& text) override { return QtPasteboard::general().clearAndWriteString(text); }
    void read(Inspect inspect, std::function<void()> done) const override { reader_.read(std::move(inspect), std::move(done)); }

private:
    mutable X11SelectionReader reader_;
};

struct Posted {
    QString name;
    QVariantMap userInfo;
};

class ClipboardX11Test : public ::testing::Test {
protected:
    ClipboardX11Test()
    {
        for (const char* name : {Notifications::DidReceiveText, Notifications::DidReceiveFileURL}) {
            observers.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
                [this](const Notification& n) { posted.push_back({n.name, n.userInfo}); }));
        }
        watch(QtPasteboard::general());
    }

    // A watch of its own over the pasteboard, in place of the last.
    void watch(Pasteboard& pasteboard)
    {
        watcher.reset();
        PasteboardWatcher::Environment env;
        env.pasteboard = &pasteboard;
        env.isPhoneReachable = [] { return true; };
        env.store = &store;
        watcher = std::make_unique<PasteboardWatcher>(PasteboardWatcher::Config{Ms{20}, Ms{0}}, std::move(env));
        watcher->startClipboardWatch();
    }

    // Waits for the first notification posted since `posted` was last cleared.
    std::optional<Posted> next()
    {
        if (!waitFor([&] { return !posted.empty(); })) {
            return std::nullopt;
        }
        return posted.front();
    }

    QTemporaryDir dir;
    PrivateTempStore store{dir.filePath(QStringLiteral("store"))};
    std::unique_ptr<QuickClipboard> quickClipboard; // outlives the watch over it
    std::unique_ptr<PasteboardWatcher> watcher;
    std::vector<Posted> posted;
    std::vector<ObserverToken> observers;
};

} // namespace

TEST_F(ClipboardX11Test, WhatAnotherProgramCopiesIsHandedOn)
{
    {
        posted.clear();
        XclipOwner owner(QStringLiteral("UTF8_STRING"), QStringLiteral("你好 clipboard").toUtf8());
        const auto text = next();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->name, QStringLiteral("didReceiveText"));
        EXPECT_EQ(text->userInfo.value(QStringLiteral("text")).toString(), QStringLiteral("你好 clipboard"));
    }
    {
        const QByteArray png = encodedImage("PNG", {6, 3}, Qt::green);
        posted.clear();
        XclipOwner owner(QStringLiteral("image/png"), png);
        const auto image = next();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->name, QStringLiteral("didReceiveFileURL"));
        EXPECT_TRUE(image->userInfo.value(QStringLiteral("isScreenshot")).toBool());
        QFile file(image->userInfo.value(QStringLiteral("fileURL")).toUrl().toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), png);
    }
    {
        const QString a = makeFile(dir.path(), QStringLiteral("a.png"), "a");
        const QString b = makeFile(dir.path(), QStringLiteral("b.pdf"), "b");
        posted.clear();
        XclipOwner owner(QStringLiteral("text/uri-list"),
                         QUrl::fromLocalFile(a).toEncoded() + "\r\n" + QUrl::fromLocalFile(b).toEncoded() + "\r\n");
        const auto file = next();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->name, QStringLiteral("didReceiveFileURL"));
        EXPECT_EQ(file->userInfo.value(QStringLiteral("fileURL")).toUrl(), QUrl::fromLocalFile(a));
        EXPECT_FALSE(file->userInfo.contains(QStringLiteral("isScreenshot")));
    }
}

TEST_F(ClipboardX11Test, ThePhonesTextLandsOnTheClipboardAndIsNotHandedBack)
{
    XclipOwner owner(QStringLiteral("UTF8_STRING"), "before");
    ASSERT_TRUE(next());
    LogCapture log;
    watcher->writePhoneText(QStringLiteral("来自手机"));
    EXPECT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}).output,
              QStringLiteral("来自手机"));
    // Several polls pass; nothing is handed on.
    posted.clear();
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("已将来自 iOS 的文本写入剪贴板（4 chars）")));
}

TEST_F(ClipboardX11Test, ThePhonesTextReplacesACopyTheApplicationHasNotHeardOfYet)
{
    XclipOwner first(QStringLiteral("UTF8_STRING"), "first");
    ASSERT_TRUE(next());
    // Another program copies; this process blocks until the copy is on the clipboard, so the notice of
    // it is still waiting in the event queue when the phone's text arrives.
    XclipOwner second(QStringLiteral("UTF8_STRING"), "second");
    const auto clipboardText = [] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        xclip.waitForFinished(5000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    };
    for (int i = 0; i < 100 && clipboardText() != QStringLiteral("second"); ++i) {
        QThread::msleep(20);
    }
    ASSERT_EQ(clipboardText(), QStringLiteral("second"));
    watcher->writePhoneText(QStringLiteral("phone"));
    // Read while serving the event loop: the clipboard is now this process's to hand out.
    EXPECT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}).output,
              QStringLiteral("phone"));
}

TEST_F(ClipboardX11Test, ACopyPutOffWhileItsOwnerIsPausedIsReadWhenThePauseEnds)
{
    X11SelectionReaderConfig config;
    config.answerDeadline = Ms(300);
    config.silentOwnerPause = Ms(1500);
    quickClipboard = std::make_unique<QuickClipboard>(config);
    watch(*quickClipboard);
    LogCapture log;
    // Its first answers come 600 ms late, twice the deadline.
    SelectionOwnerHelper owner(kHelper, {QStringLiteral("serve"), QStringLiteral("--slow-ms"), QStringLiteral("600"),
                                         QStringLiteral("UTF8_STRING"), QStringLiteral("slow copy")});
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(waitFor([&] { return log.containsPrefix(QStringLiteral("CLIPBOARD 的所有者（窗口")); }));
    ASSERT_TRUE(posted.empty());
    // It answers at once from now on, and its claim is announced again while it is paused: a change that is
    // put off, not dropped.
    owner.tell(QStringLiteral("prompt"));
    owner.tell(QStringLiteral("claim at the same time"));
    ASSERT_TRUE(owner.waitForLine(QStringLiteral("claimed")));
    const auto text = next();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->userInfo.value(QStringLiteral("text")).toString(), QStringLiteral("slow copy"));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(ClipboardX11Test, APasswordManagersHintIsAskedBeforeAnyContent)
{
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    struct Case {
        const char* name;
        QString value; // the hint's
        QStringList asked;
    };
    const std::vector<Case> cases{
        {"a secret", QStringLiteral("secret"), {QStringLiteral("asked TARGETS"), QStringLiteral("asked ") + hint}},
        {"a copy the hint does not mark", QStringLiteral("public"),
         {QStringLiteral("asked TARGETS"), QStringLiteral("asked ") + hint, QStringLiteral("asked UTF8_STRING")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        posted.clear();
        SelectionOwnerHelper owner(kHelper, {QStringLiteral("serve"), QStringLiteral("--log-requests"), QStringLiteral("UTF8_STRING"),
                                             QStringLiteral("hunter2"), hint, c.value});
        ASSERT_TRUE(owner.ready());
        if (c.value == QLatin1String("secret")) {
            ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("剪贴板内容被密码管理器标记为机密，不同步")); }));
            EXPECT_TRUE(posted.empty());
        } else {
            ASSERT_TRUE(next());
        }
        // A change notice that comes late (the last test's owner going) may add a read: each read asks the
        // same, the hint before any content.
        const QStringList asked = owner.lines().filter(QRegularExpression(QStringLiteral("^asked ")));
        EXPECT_EQ(asked.mid(0, c.asked.size()), c.asked);
        for (qsizetype i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i], c.asked[i % c.asked.size()]) << i;
        }
    }
}
