// The pasteboard watch on a real X11 clipboard (Xvfb): xclip, another process, owns the CLIPBOARD
// selection with one target, as a copying application would.
#include "capture/clipboard/pasteboard_watcher.h"
#include "capture/private_temp_store.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/qt/qt_pasteboard.h"
#include "support/files.h"
#include "support/images.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/run_tool.h"
#include "support/wait.h"
#include "support/xclip_owner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

using namespace tn;
using namespace tn::test;

namespace {

struct Posted {
    QString name;
    QVariantMap userInfo;
};

class ClipboardX11Test : public ::testing::Test {
protected:
    ClipboardX11Test()
    {
        PasteboardWatcher::Environment env;
        env.pasteboard = &QtPasteboard::general();
        env.isPhoneReachable = [] { return true; };
        env.store = &store;
        watcher = std::make_unique<PasteboardWatcher>(PasteboardWatcher::Config{Ms{20}, Ms{0}}, std::move(env));
        for (const char* name : {Notifications::DidReceiveText, Notifications::DidReceiveFileURL}) {
            observers.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, NotificationCenter::Delivery::Posting,
                [this](const Notification& n) { posted.push_back({n.name, n.userInfo}); }));
        }
        watcher->startClipboardWatch();
    }

    // Waits for the first notification posted since `posted` was last cleared.
    std::optional<Posted> next()
    {
        if (!waitFor([&] { return !posted.empty(); }, 5000)) {
            return std::nullopt;
        }
        return posted.front();
    }

    QTemporaryDir dir;
    PrivateTempStore store{dir.filePath(QStringLiteral("store"))};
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
