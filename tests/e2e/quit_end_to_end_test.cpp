// The application's end, with real processes on an X11 display (Xvfb) and a private session bus: the
// signed-in application with its main window on the home page, ended by SIGTERM at moments in and out of
// the tips carousel's turns, and while its screenshot folder's scan checks large pictures; and by "退出" in
// its tray menu while a LAN phone (phone-sim) is connected. Every end is clean (status 0), and the phone is
// told by a close frame.
#include "support/e2e_processes.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/tray_menu.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <optional>

namespace {

using namespace tn::test;

const QString kToken = QStringLiteral("T-quit-e2e");

// The middle of the home page's carousel: right of the sidebar, halfway down the window.
QPoint carouselCentre(const QRect& window)
{
    return {window.left() + 160 + (window.width() - 160) / 2, window.top() + window.height() / 2};
}

// A horizontal wheel notch at the point: the carousel turns to the next page.
void swipe(QPoint at)
{
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("7")});
}

QImage screenArea(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The signed-in application with its main window shown on the home page.
QRect startAndShowHome(AppProcess& app)
{
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("已绑定主窗口代理"))) << app.output().toStdString();
    QRect window;
    waitFor([&] { return (window = windowGeometry(QStringLiteral("主窗口"))).isValid(); });
    return window;
}

} // namespace

// SIGTERM at twelve moments: before any turn, from the very start of a turn through its glide, and after
// it has settled. Each turn is a wheel swipe over the carousel.
TEST(QuitEndToEnd, ASigtermAtAnyMomentOfACarouselTurnEndsTheApplicationCleanly)
{
    // Milliseconds from the swipe to SIGTERM; none: no swipe.
    const std::optional<int> moments[] = {std::nullopt, 0, 10, 25, 50, 80, 120, 170, 230, 300, 400, 900};
    for (const std::optional<int>& moment : moments) {
        SCOPED_TRACE(moment ? std::to_string(*moment) + " ms into a turn" : std::string("no turn"));
        AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), kToken);
        const QRect window = startAndShowHome(app);
        ASSERT_TRUE(window.isValid()) << app.output().toStdString();
        if (moment) {
            swipe(carouselCentre(window));
            QThread::msleep(static_cast<unsigned long>(*moment));
        }
        ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
        ASSERT_TRUE(app.process().waitForFinished(15000)) << app.output().toStdString();
        expectCleanExit(app.process(), [&app] { return app.output(); });
        EXPECT_TRUE(app.output().contains(QStringLiteral("applicationWillTerminate，准备停止运行时")));
    }
}

// SIGTERM 300 ms after eight large screenshots (5000 x 5000 pixels that compress well: small on disk, slow
// to decode) are moved into the folder at once, just before a scan of the folder: the scan checks them as
// the signal comes. Every round ends with status 0, the scan's thread stopped before the application's
// globals go.
TEST(QuitEndToEnd, ASigtermWhileLargeScreenshotsAreCheckedEndsCleanly)
{
    DevServiceProcess dev(QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), kToken});
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    const QByteArray large = bandedPng({5000, 5000});
    // How long before a scan the pictures arrive, in milliseconds.
    for (const int lead : {100, 50, 200, 0, 150}) {
        SCOPED_TRACE("moved " + std::to_string(lead) + " ms before a scan");
        QTemporaryDir shots;
        QTemporaryDir staged; // on the same file system: each move is a rename
        AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), kToken, dev.url(),
                       QJsonObject{{QStringLiteral("Tarnovelle.screenshotLocation"), shots.path()}});
        // The monitor scans once a second from its start line on.
        const QRegularExpression startLine(QStringLiteral("^\\[([^\\]]+)\\] \\[INFO\\] \\[截图\\] 系统截图文件监控已启动，目录：")
                                               + QRegularExpression::escape(shots.path()),
                                           QRegularExpression::MultilineOption);
        QRegularExpressionMatch started;
        ASSERT_TRUE(waitFor([&] { return (started = startLine.match(app.output())).hasMatch(); })) << app.output().toStdString();
        const QDateTime firstScan = QDateTime::fromString(started.captured(1), Qt::ISODateWithMs).addSecs(1);
        ASSERT_TRUE(firstScan.isValid()) << started.captured(0).toStdString();

        QStringList names;
        for (int i = 0; i < 8; ++i) {
            names << QStringLiteral("Screenshot from 2026-01-01 10-00-0%1.png").arg(i);
            QFile file(staged.filePath(names.last()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(large);
            file.flush();
            // Dated a second ago: whole at the next scan.
            file.setFileTime(QDateTime::currentDateTime().addSecs(-1), QFileDevice::FileModificationTime);
        }
        // Moved `lead` ms before the next scan; scans come a second apart.
        const qint64 toFirst = QDateTime::currentDateTime().addMSecs(lead).msecsTo(firstScan);
        QThread::msleep(static_cast<unsigned long>(toFirst >= 0 ? toFirst : (toFirst % 1000 + 1000) % 1000));
        for (const QString& name : names) {
            ASSERT_TRUE(QFile::rename(staged.filePath(name), shots.filePath(name)));
        }
        QThread::msleep(300);
        ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
        ASSERT_TRUE(app.process().waitForFinished(30000)) << app.output().toStdString();
        expectCleanExit(app.process(), [&app] { return app.output(); });
    }
}

// "退出" in the tray menu, clicked by the tray host in the middle of a turn: the phone's link closes with
// a close frame (going away) and the application ends with status 0.
TEST(QuitEndToEnd, QuitFromTheTrayMenuClosesThePhonesLinkAndEndsCleanly)
{
    TrayHostProcess tray(QStringLiteral(FAKE_SNI_WATCHER_BIN));
    ASSERT_TRUE(tray.ready());
    AppProcess app(QStringLiteral(TARNOVELLE_APP_BIN), kToken);
    const int port = app.waitForServerPort();
    ASSERT_GT(port, 0) << app.output().toStdString();
    QTemporaryDir received;
    PhoneProcess phone(QStringLiteral(PHONE_SIM_BIN), port, received.path());
    ASSERT_TRUE(phone.waitFor(QStringLiteral("connected:"))) << phone.output().toStdString();
    const QRect window = startAndShowHome(app);
    ASSERT_TRUE(window.isValid()) << app.output().toStdString();

    QDBusConnection bus = QDBusConnection::sessionBus();
    QStringList items;
    ASSERT_TRUE(waitFor([&] { return !(items = registeredTrayItems(bus)).isEmpty(); }));
    const TrayMenu menu = TrayMenu::of(bus, items.first());
    const int quit = menu.entry(bus, QStringLiteral("退出"));
    ASSERT_GE(quit, 0);

    // A turn starts: the carousel's picture moves.
    const QPoint centre = carouselCentre(window);
    const QRect area(centre - QPoint(150, 100), QSize(300, 200));
    const QImage before = screenArea(area);
    swipe(centre);
    ASSERT_TRUE(waitFor([&] { return screenArea(area) != before; })) << "the carousel did not turn";
    menu.click(bus, quit);

    EXPECT_TRUE(phone.waitFor(QStringLiteral("disconnected: code=1001"))) << phone.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return app.process().state() == QProcess::NotRunning; })) << app.output().toStdString();
    expectCleanExit(app.process(), [&app] { return app.output(); });
    EXPECT_TRUE(app.output().contains(QStringLiteral("applicationWillTerminate，准备停止运行时")));
}
