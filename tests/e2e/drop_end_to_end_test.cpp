// Files dropped by the user reach the phone, with real processes on one machine: the application on an
// X11 display (Xvfb) with a tray host, signed in against dev-service with a LAN phone (phone-sim), and
// a helper program that drags files as a file manager would, driven by xdotool. On the home page of the
// main window a dropped PDF goes out as Markdown and the card says so; a .zip is refused with its notice.
// With the main window closed, a file drag brings up the floating panel at the bottom right; a dropped
// image is uploaded and announced, the panel shows success and goes; a .zip is refused there too. Under a
// descriptor limit of 256, 300 pictures dropped at once on the home page are each announced or named.
#include "support/e2e_processes.h"
#include "support/files.h"
#include "support/images.h"
#include "support/pdf.h"
#include "support/run_tool.h"
#include "support/wait.h"
#include "ui/drop/mini_float_panel.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

#include <functional>

namespace {

using namespace tn::test;

const QString kToken = QStringLiteral("T-drop-e2e");

// A shown top-level window whose title begins with `title` (the toolkit may add the application's name).
bool windowVisible(const QString& title)
{
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QLatin1Char('^') + title})
               .exitCode
        == 0;
}

// Asks the shown windows whose title begins with `title` to close, as a window manager's close button
// does; true when there was one.
bool closeWindows(const QString& title)
{
    return runTool(QStringLiteral(DRAG_SOURCE_HELPER), {QStringLiteral("--close-window"), title}).exitCode == 0;
}

// A service alert the application raised (on a shared machine, a port another program holds) is
// dismissed, as a user would before going on.
void dismissAlerts()
{
    tn::test::waitFor([] { return !closeWindows(QStringLiteral("Tarnovelle")); }, 5000);
}

// Where the main window is on screen.
QRect mainWindowGeometry()
{
    return windowGeometry(QStringLiteral("主窗口"));
}

// How many pixels of the screen area are close to the colour.
int pixelsLike(const QRect& area, const QColor& color)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 24 && std::abs(c.green() - color.green()) < 24
                && std::abs(c.blue() - color.blue()) < 24) {
                ++count;
            }
        }
    }
    return count;
}

// The whole screen into TARNOVELLE_SCREENSHOT_DIR, when that is set, for a person to look at.
void saveScreen(const QString& name)
{
    const QString dir = qEnvironmentVariable("TARNOVELLE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(name + QStringLiteral("@1x.png")));
    }
}

// The helper dragging `paths`, all in one drag: xdotool presses on it, drags, and releases at `to`.
class Drag {
public:
    // With beforeRelease, the button is held near `to` until it holds (on a loaded machine the
    // application may take a while to bring up what takes the drop).
    Drag(const QString& path, QPoint to, const std::function<bool()>& beforeRelease = {})
        : Drag(QStringList{path}, to, beforeRelease)
    {
    }
    Drag(const QStringList& paths, QPoint to, const std::function<bool()>& beforeRelease = {})
    {
        source_.setProcessChannelMode(QProcess::MergedChannels);
        source_.start(QStringLiteral(DRAG_SOURCE_HELPER), paths);
        tn::test::waitFor([&] { return (said_ += source_.readAll()).contains("ready"); });
        const auto at = [](QPoint p) {
            return QStringList{QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
        };
        const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.3")};
        const QStringList approach = at({100, 100}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}
            + at({110, 105}) + pause + at({140, 120}) + pause + at({400, 300}) + pause + at(to - QPoint(20, 20)) + pause;
        const QStringList release = at(to) + pause + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
        if (!beforeRelease) {
            pointer_.start(QStringLiteral("xdotool"), approach + release);
            return;
        }
        pointer_.start(QStringLiteral("xdotool"), approach);
        tn::test::waitFor([&] { return pointer_.state() == QProcess::NotRunning && beforeRelease(); });
        pointer_.waitForFinished(1000);
        pointer_.start(QStringLiteral("xdotool"), release);
    }
    // What the drag source said ("ready", "done <action>").
    QString said() { return QString::fromUtf8(said_ += source_.readAll()); }
    ~Drag()
    {
        pointer_.waitForFinished(10000);
        source_.kill();
        source_.waitForFinished(3000);
    }
private:
    QProcess source_;
    QProcess pointer_;
    QByteArray said_;
};

class DropEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tray.ready());
        ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
        const int port = app.waitForServerPort();
        ASSERT_GT(port, 0) << app.output().toStdString();
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("网关 WS 已连接"))) << app.output().toStdString();
        phone.setProcessChannelMode(QProcess::MergedChannels);
        phone.start(QStringLiteral(PHONE_SIM_BIN),
                    {QStringLiteral("--port"), QString::number(port), QStringLiteral("--wait"), QStringLiteral("120")});
        QByteArray said;
        ASSERT_TRUE(tn::test::waitFor([&] { return (said += phone.readAll()).contains("connected:"); })) << said.toStdString();
        ASSERT_TRUE(tn::test::waitFor([] { return windowVisible(QStringLiteral("主窗口")); }));
        // The application adopts its main window a moment after launch; a close before that is a plain close.
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("已绑定主窗口代理"))) << app.output().toStdString();
        // The phone is online on the gateway too, so it stays reachable should another program on a
        // shared machine take the LAN link's one place.
        const auto acks = [&] { return dev.output().count(QStringLiteral("ack_packet_id: \"P-")); };
        const qsizetype before = acks();
        ASSERT_EQ(dev.command(QStringLiteral("phone"), QStringLiteral("online")).exitCode, 0);
        ASSERT_TRUE(tn::test::waitFor([&] { return acks() > before; })) << dev.output().toStdString();
    }
    void TearDown() override
    {
        phone.kill();
        phone.waitForFinished(3000);
    }

    // A tray host on the test's private session bus: with a tray, closing the main window hides it.
    TrayHostProcess tray{QStringLiteral(FAKE_SNI_WATCHER_BIN)};
    DevServiceProcess dev{QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), kToken}};
    AppProcess app{QStringLiteral(TARNOVELLE_APP_BIN), kToken, dev.url()};
    QProcess phone;
    QTemporaryDir files;
};

} // namespace

TEST_F(DropEndToEnd, OnTheHomePageADocumentGoesOutAsMarkdownAndTheCardSaysSo)
{
    dismissAlerts();
    const QRect window = mainWindowGeometry();
    ASSERT_TRUE(window.isValid());
    // The middle of the "Connect" tab, right of the sidebar.
    const QPoint onPage(window.left() + 160 + (window.width() - 160) / 2, window.center().y());
    ASSERT_TRUE(tn::test::waitFor([&] { return pixelsLike(window, QColor(0x34, 0xC7, 0x59)) > 100; }))
        << "the status pill does not show the LAN link";
    saveScreen(QStringLiteral("e2e-home-page"));

    // Below the status pill, where only the card can show green.
    const QRect page(onPage.x() - 260, window.top() + 120, 520, window.height() - 140);
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString pdf = files.filePath(QStringLiteral("报告-%1.pdf").arg(stamp));
    writePdf(pdf, {QStringLiteral("Quarterly report")});
    const auto sentMarkdown = [&] {
        return app.output().contains(QStringLiteral("已从文档提取 Markdown 并通过网关 WS 发送：报告-%1.pdf").arg(stamp));
    };
    {
        Drag drag(pdf, onPage);
        // The card: a green border and icon around "发送成功，向Orvik提问吧".
        ASSERT_TRUE(tn::test::waitFor([&] { return pixelsLike(page, QColor(0x34, 0xC7, 0x59)) > 300; }))
            << drag.said().toStdString() << app.output().toStdString();
        saveScreen(QStringLiteral("e2e-home-card-success"));
        EXPECT_TRUE(sentMarkdown());
        EXPECT_TRUE(dev.output().contains(QStringLiteral("clipboard_data")));
        // 1.5 s later the card is gone.
        EXPECT_TRUE(tn::test::waitFor([&] { return pixelsLike(page, QColor(0x34, 0xC7, 0x59)) < 50; }));
    }

    const QString archive = makeFile(files.path(), QStringLiteral("y-%1.zip").arg(stamp), QByteArray("PK\x03\x04", 4));
    {
        Drag drag(archive, onPage);
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("主窗口拖拽：所有文件类型均不在白名单"))) << app.output().toStdString();
        EXPECT_TRUE(tn::test::waitFor([&] { return pixelsLike(page, QColor(0xFF, 0x95, 0x00)) > 300; }));
        saveScreen(QStringLiteral("e2e-home-card-unsupported"));
    }
    EXPECT_FALSE(dev.output().contains(QStringLiteral("y-%1.zip").arg(stamp)));
}

TEST_F(DropEndToEnd, WithTheMainWindowClosedTheFloatingPanelTakesTheDrop)
{
    // Closed the way a window manager closes it: hidden, and from now on file drags bring up the panel.
    ASSERT_TRUE(tn::test::waitFor([&] {
        dismissAlerts();
        closeWindows(QStringLiteral("主窗口"));
        return !windowVisible(QStringLiteral("主窗口"));
    }, 10000)) << runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).output.toStdString()
               << app.output().toStdString();

    const QRect plate(tn::MiniFloatPanel::bottomRightOrigin(QGuiApplication::primaryScreen()->availableGeometry()),
                      tn::MiniFloatPanel::ContentSize);
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString photo = makeFile(files.path(), QStringLiteral("photo-%1.png").arg(stamp),
                                   encodedImage("PNG", {40, 30}, QColor(30, 120, 200)));
    {
        Drag drag(photo, plate.center(), [] { return windowVisible(QStringLiteral("悬浮窗")); });
        ASSERT_TRUE(tn::test::waitFor([] { return windowVisible(QStringLiteral("悬浮窗")); }))
            << "no panel came up\n" << drag.said().toStdString() << app.output().toStdString();
        // Uploaded and announced to the phone under its own name; the panel then shows success (a green
        // border and icon).
        ASSERT_TRUE(tn::test::waitFor([&] { return pixelsLike(plate, QColor(0x34, 0xC7, 0x59)) > 600; }))
            << dev.output().toStdString() << app.output().toStdString();
        saveScreen(QStringLiteral("e2e-panel-success"));
        EXPECT_TRUE(dev.output().contains(QStringLiteral("name: \"photo-%1.png\"").arg(stamp)));
    }
    ASSERT_TRUE(tn::test::waitFor([] { return !windowVisible(QStringLiteral("悬浮窗")); }))
        << "the panel did not go";

    // A .zip is refused with its notice, and nothing more is uploaded.
    const QString archive = makeFile(files.path(), QStringLiteral("x-%1.zip").arg(stamp), QByteArray("PK\x03\x04", 4));
    {
        Drag drag(archive, plate.center(), [] { return windowVisible(QStringLiteral("悬浮窗")); });
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("悬浮窗拖拽：文件类型不在白名单 x-%1.zip").arg(stamp)))
            << app.output().toStdString();
        EXPECT_TRUE(tn::test::waitFor([&] { return pixelsLike(plate, QColor(0xFF, 0x95, 0x00)) > 600; }));
        saveScreen(QStringLiteral("e2e-panel-unsupported"));
    }
    EXPECT_FALSE(dev.output().contains(QStringLiteral("x-%1.zip").arg(stamp)));
}

// The application under a descriptor limit of 256, as `prlimit --nofile=256:256` sets it for a running one,
// and 300 pictures dropped at once on the home page: it keeps running, every picture is announced to the
// phone or named in a failure line, and none is taken for an unreadable file.
TEST_F(DropEndToEnd, ThreeHundredPicturesDroppedAtOnceUnderALimitOf256AreEachDeliveredOrNamed)
{
    ASSERT_EQ(runTool(QStringLiteral("prlimit"), {QStringLiteral("--pid"), QString::number(app.pid()), QStringLiteral("--nofile=256:256")})
                  .exitCode,
              0);
    dismissAlerts();
    const QRect window = mainWindowGeometry();
    ASSERT_TRUE(window.isValid());
    const QPoint onPage(window.left() + 160 + (window.width() - 160) / 2, window.center().y());
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QByteArray png = encodedImage("PNG", {24, 16}, QColor(200, 60, 30));
    constexpr int dropped = 300;
    QStringList paths;
    QStringList names;
    for (int i = 0; i < dropped; ++i) {
        names << QStringLiteral("pic %1-%2.png").arg(i).arg(stamp);
        paths << makeFile(files.path(), names.last(), png);
    }
    // The names announced to the service, and those named in one of the application's failure lines.
    const QRegularExpression picture(QStringLiteral("pic \\d+-%1\\.png").arg(stamp));
    const QRegularExpression announced(QStringLiteral("name: \"(pic \\d+-%1\\.png)\"").arg(stamp));
    const auto unaccounted = [&] {
        QSet<QString> accounted;
        for (auto it = announced.globalMatch(dev.output()); it.hasNext();) {
            accounted.insert(it.next().captured(1));
        }
        for (const QString& line : app.output().split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("失败")) || line.contains(QStringLiteral("无法")) || line.contains(QStringLiteral("未能"))) {
                for (auto it = picture.globalMatch(line); it.hasNext();) {
                    accounted.insert(it.next().captured());
                }
            }
        }
        QStringList left;
        for (const QString& name : std::as_const(names)) {
            if (!accounted.contains(name)) {
                left << name;
            }
        }
        return left;
    };
    {
        Drag drag(paths, onPage);
        ASSERT_TRUE(tn::test::waitFor([&] { return unaccounted().isEmpty(); }, 120000))
            << unaccounted().size() << " of " << dropped << " neither announced nor named\n"
            << drag.said().toStdString() << app.output().right(6000).toStdString();
    }
    EXPECT_TRUE(app.isRunning());
    EXPECT_FALSE(app.output().contains(QStringLiteral("不是可读取的本地文件")));
    EXPECT_FALSE(app.output().contains(QStringLiteral("GLib-ERROR")));
}
