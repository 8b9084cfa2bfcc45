// The capture pipeline on a real X server (Xvfb), the pointer moved with xdotool: the test capture of a
// window of known colours down to the posted JPEG, and the shake trigger watching the pointer circle and
// seeing a click from the session's input events.
#include "capture/screenshots/mouse_shake_screenshot_service.h"
#include "capture/screenshots/screenshot_post_processor.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_global_input_monitor.h"
#include "platform/qt/qt_screens.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace tn;

namespace {

QWidget* colouredBox(QWidget* parent, const QRect& geometry, const QColor& colour)
{
    auto* box = new QWidget(parent);
    box->setGeometry(geometry);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, colour);
    box->setPalette(palette);
    box->setAutoFillBackground(true);
    return box;
}

bool near(QRgb pixel, const QColor& colour, int tolerance = 24)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

} // namespace

TEST(TestCaptureOnX11, SendsAJpegOfTheScreenWithThePointerMarked)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    colouredBox(&window, QRect(0, 0, 200, 300), QColor(0, 0, 255));
    colouredBox(&window, QRect(200, 0, 200, 300), QColor(0, 200, 0));
    window.show();
    QtScreenGrabber grabber;
    const QString screen = QGuiApplication::primaryScreen()->name();
    ASSERT_TRUE(test::waitFor([&] {
        const auto grab = grabber.grab(screen);
        return grab && near(grab->pixel(150, 250), QColor(0, 0, 255));
    }));
    ASSERT_EQ(test::runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500")}).exitCode, 0);

    QTemporaryDir store;
    ScreenshotPostProcessor postProcessor([&](const QByteArray& bytes, const QString& extension) -> Result<QString> {
        QFile file(store.filePath(QStringLiteral("tn_capture.") + extension));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    });
    PointerStateX11 pointer;
    WindowAtPointX11 windowAt;
    WindowBoundsX11 windowBounds;
    QtScreenList screens;
    QtScreenCaptureAccess access;
    MouseShakeScreenshotService service({&pointer, &windowAt, &windowBounds, &screens, &grabber, &access, &postProcessor});
    QString posted;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
        [&](const Notification& n) { posted = n.userInfo.value(QStringLiteral("fileURL")).toUrl().toLocalFile(); });

    service.runTestScreenshot();
    ASSERT_FALSE(posted.isEmpty());
    const QImage jpeg = QImageReader(posted).read();
    EXPECT_EQ(jpeg.size(), QGuiApplication::primaryScreen()->geometry().size()); // one pixel per point, under 1920
    EXPECT_TRUE(near(jpeg.pixel(150, 250), QColor(0, 0, 255)));
    EXPECT_TRUE(near(jpeg.pixel(450, 250), QColor(0, 200, 0)));
    // The mark: a circle of 64 pixels' radius around the pointer, nothing at its centre.
    const QColor red(255, 59, 48);
    EXPECT_TRUE(near(jpeg.pixel(700 - 64, 500), red, 60));
    EXPECT_TRUE(near(jpeg.pixel(700, 500 + 64), red, 60));
    EXPECT_FALSE(near(jpeg.pixel(700, 500), red, 60));
}

TEST(ShakeTriggerOnX11, LogsTheVerdictWhenThePointerCircles)
{
    PointerStateX11 pointer;
    WindowAtPointX11 windowAt;
    WindowBoundsX11 windowBounds;
    QtScreenList screens;
    MouseShakeScreenshotService::Config config;
    config.poll.sampleInterval = Ms(3); // well under xdotool's step, so every position is seen
    MouseShakeScreenshotService service({&pointer, &windowAt, &windowBounds, &screens}, config);
    test::LogCapture log;
    service.startShakeMonitoring();

    // Three turns of a 40-pixel circle, one position every 8 ms: well inside the detector's 3 s window
    // even on a busy machine.
    QStringList steps;
    for (int i = 0; i <= 90; ++i) {
        const double angle = 2 * std::numbers::pi * 3 * i / 90;
        steps << QStringLiteral("mousemove") << QString::number(std::lround(600 + 40 * std::cos(angle)))
              << QString::number(std::lround(400 + 40 * std::sin(angle))) << QStringLiteral("sleep") << QStringLiteral("0.008");
    }
    ASSERT_EQ(test::runTool(QStringLiteral("xdotool"), steps).exitCode, 0);
    test::processEvents();
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("鼠标晃动截图：检测到关注行为（置信度 0.")));
    EXPECT_TRUE(log.contains(QStringLiteral("鼠标晃动截图：热区截屏已关闭，跳过触发")));
}

TEST(ShakeTriggerOnX11, SeesAClickThatComesBetweenTwoReadings)
{
    PointerStateX11 pointer;
    WindowAtPointX11 windowAt;
    WindowBoundsX11 windowBounds;
    QtScreenList screens;
    X11GlobalInputMonitor input;
    MouseShakeScreenshotService::Config config;
    config.poll.restAfter = Ms(100);
    config.poll.restInterval = Ms(60000); // resting, the pointer is read once a minute
    MouseShakeScreenshotService service(
        {&pointer, &windowAt, &windowBounds, &screens, nullptr, nullptr, nullptr, nullptr, &input}, config);
    ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200")}));
    service.startShakeMonitoring();
    ASSERT_TRUE(input.isRunning());
    test::waitFor([] { return false; }, 300); // at rest now

    ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    auto has = [&](MouseEventType type) {
        const auto& samples = service.detector().samples();
        return std::any_of(samples.begin(), samples.end(), [&](const MouseSample& s) { return s.type == type; });
    };
    ASSERT_TRUE(test::waitFor([&] { return has(MouseEventType::Down) && has(MouseEventType::Up); }));
    const MouseSample up = service.detector().samples().back();
    EXPECT_EQ(up.type, MouseEventType::Up);
    EXPECT_EQ(up.point.x, 300);
    service.stopShakeMonitoring();
    EXPECT_FALSE(input.isRunning());
}
