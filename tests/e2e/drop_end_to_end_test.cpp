// Files dropped by the user reach the phone, with real processes on one machine: the application on an
// X11 display (Xvfb) with a tray host, signed in against dev-service with a LAN phone (phone-sim), and
// a helper program that drags files as a file manager would, driven by xdotool. With the main window closed, a file drag
// brings up the floating panel at the bottom right; a dropped image is uploaded and announced, the panel
// shows success and goes; a dropped .zip is refused with its notice.
#include "support/e2e_processes.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/wait.h"
#include "ui/mini_float_panel.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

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

void saveScreen(const QString& name)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("tarnovelle-grabs"));
    QDir().mkpath(folder);
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral("@1x.png"));
}

// The helper dragging `path`: xdotool presses on it, drags, and releases at `to`.
class Drag {
public:
    Drag(const QString& path, QPoint to)
    {
        source_.start(QStringLiteral(DRAG_SOURCE_HELPER), {path});
        tn::test::waitFor([&] { return source_.readAllStandardOutput().contains("ready"); }, 10000);
        const auto at = [](QPoint p) {
            return QStringList{QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
        };
        const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.3")};
        pointer_.start(QStringLiteral("xdotool"),
                       at({100, 100}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} + at({110, 105})
                           + pause + at({140, 120}) + pause + at({400, 300}) + pause + at(to - QPoint(20, 20)) + pause
                           + at(to) + pause + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    ~Drag()
    {
        pointer_.waitForFinished(10000);
        source_.kill();
        source_.waitForFinished(3000);
    }
private:
    QProcess source_;
    QProcess pointer_;
};

// A tray host on the test's private session bus: with a tray, closing the main window hides it.
class TrayHost {
public:
    TrayHost()
    {
        process_.start(QStringLiteral(FAKE_SNI_WATCHER_BIN), {});
        ready_ = process_.waitForReadyRead(10000);
    }
    ~TrayHost()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

class DropEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tray.ready());
        ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
        const int port = app.waitForServerPort();
        ASSERT_GT(port, 0) << app.output().toStdString();
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("网关 WS 已连接"), 15000)) << app.output().toStdString();
        phone.setProcessChannelMode(QProcess::MergedChannels);
        phone.start(QStringLiteral(PHONE_SIM_BIN),
                    {QStringLiteral("--port"), QString::number(port), QStringLiteral("--wait"), QStringLiteral("120")});
        QByteArray said;
        ASSERT_TRUE(tn::test::waitFor([&] { return (said += phone.readAll()).contains("connected:"); }, 10000)) << said.toStdString();
        ASSERT_TRUE(tn::test::waitFor([] { return windowVisible(QStringLiteral("主窗口")); }, 10000));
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

    TrayHost tray;
    DevServiceProcess dev{QStringLiteral(DEV_SERVICE_BIN), {QStringLiteral("--token"), kToken}};
    AppProcess app{QStringLiteral(TARNOVELLE_APP_BIN), kToken, dev.url()};
    QProcess phone;
    QTemporaryDir files;
};

} // namespace

TEST_F(DropEndToEnd, WithTheMainWindowClosedTheFloatingPanelTakesTheDrop)
{
    // Closed the way a window manager closes it: hidden, and from now on file drags bring up the panel.
    // A service alert the application raises meanwhile (on a shared machine, a port another program
    // holds) is dismissed first, as a user would before closing the window it belongs to.
    const auto close = [](const QString& title) {
        return runTool(QStringLiteral(DRAG_SOURCE_HELPER), {QStringLiteral("--close-window"), title}).exitCode == 0;
    };
    ASSERT_TRUE(tn::test::waitFor([&] {
        close(QStringLiteral("Tarnovelle"));
        close(QStringLiteral("主窗口"));
        return !windowVisible(QStringLiteral("主窗口"));
    }, 10000)) << runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).output.toStdString()
               << app.output().toStdString();

    const QRect plate(tn::MiniFloatPanel::bottomRightOrigin(QGuiApplication::primaryScreen()->availableGeometry()),
                      tn::MiniFloatPanel::ContentSize);
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString photo = makeFile(files.path(), QStringLiteral("photo-%1.png").arg(stamp),
                                   encodedImage("PNG", {40, 30}, QColor(30, 120, 200)));
    {
        Drag drag(photo, plate.center());
        ASSERT_TRUE(tn::test::waitFor([] { return windowVisible(QStringLiteral("悬浮窗")); }, 10000))
            << "no panel came up";
        // Uploaded and announced to the phone under its own name; the panel then shows success (a green
        // border and icon).
        ASSERT_TRUE(tn::test::waitFor([&] { return pixelsLike(plate, QColor(0x34, 0xC7, 0x59)) > 600; }, 20000))
            << dev.output().toStdString() << app.output().toStdString();
        saveScreen(QStringLiteral("e2e-panel-success"));
        EXPECT_TRUE(dev.output().contains(QStringLiteral("name: \"photo-%1.png\"").arg(stamp)));
    }
    ASSERT_TRUE(tn::test::waitFor([] { return !windowVisible(QStringLiteral("悬浮窗")); }, 5000))
        << "the panel did not go";

    // A .zip is refused with its notice, and nothing more is uploaded.
    const QString archive = makeFile(files.path(), QStringLiteral("x-%1.zip").arg(stamp), QByteArray("PK\x03\x04", 4));
    {
        Drag drag(archive, plate.center());
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("悬浮窗拖拽：文件类型不在白名单 x-%1.zip").arg(stamp), 15000))
            << app.output().toStdString();
        EXPECT_TRUE(tn::test::waitFor([&] { return pixelsLike(plate, QColor(0xFF, 0x95, 0x00)) > 600; }, 3000));
        saveScreen(QStringLiteral("e2e-panel-unsupported"));
    }
    EXPECT_FALSE(dev.output().contains(QStringLiteral("x-%1.zip").arg(stamp)));
}
