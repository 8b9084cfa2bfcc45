// The test capture on a real X server (Xvfb): a window of known colours, the pointer moved with xdotool,
// the whole pipeline down to the posted JPEG.
#include "capture/mouse_shake_screenshot_service.h"
#include "capture/screenshot_post_processor.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/linux/x11_desktop.h"
#include "platform/qt/qt_screens.h"
#include "support/run_tool.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

using namespace tn;

namespace {

// Builds a child widget painted in one flat colour: with autoFillBackground set, Qt fills the
// whole rectangle with the palette's Window colour, so a screen grab shows a known colour at known
// points. The parent owns it, so the caller does not delete it.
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

// Compares each channel within a tolerance instead of testing equality, because JPEG encoding
// shifts the values; for example (10, 5, 240) counts as near blue (0, 0, 255) at the default 24,
// since no channel differs by more than 15.
bool near(QRgb pixel, const QColor& colour, int tolerance = 24)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

} // namespace

TEST(TestCaptureOnX11, SendsAJpegOfTheScreenWithThePointerMarked)
{
    // The pointer, window and bounds helpers used below are X11 ones, so the test only holds on
    // the xcb platform.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    colouredBox(&window, QRect(0, 0, 200, 300), QColor(0, 0, 255));
    colouredBox(&window, QRect(200, 0, 200, 300), QColor(0, 200, 0));
    window.show();
    QtScreenGrabber grabber;
    const QString screen = QGuiApplication::primaryScreen()->name();
    // Polls until the window is really on screen. Screen point (150, 250) is (50, 150) inside the
    // window placed at (100, 100), which falls in the blue left box, so a blue pixel there means
    // later captures will show the window.
    ASSERT_TRUE(test::waitFor([&] {
        const auto grab = grabber.grab(screen);
        return grab && near(grab->pixel(150, 250), QColor(0, 0, 255));
    }));
    // Puts the pointer at screen point (700, 500), outside the window, which is where the mark is
    // looked for afterwards.
    ASSERT_EQ(test::runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500")}).exitCode, 0);

    QTemporaryDir store;
    // The sink writes the encoded bytes into the temporary folder under a name that ends in the
    // given extension, and returns that path as the file that gets posted.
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

    // The check below comes straight after the call with no wait, so the file URL must already be
    // posted by the time runTestScreenshot returns.
    service.runTestScreenshot();
    ASSERT_FALSE(posted.isEmpty());
    const QImage jpeg = QImageReader(posted).read();
    EXPECT_EQ(jpeg.size(), QGuiApplication::primaryScreen()->geometry().size()); // one pixel per point, under 1920
    EXPECT_TRUE(near(jpeg.pixel(150, 250), QColor(0, 0, 255)));
    // Screen point (450, 250) is (350, 150) inside the window, which falls in the green right box.
    EXPECT_TRUE(near(jpeg.pixel(450, 250), QColor(0, 200, 0)));
    // The mark: a circle of 64 pixels' radius around the pointer, nothing at its centre.
    const QColor red(255, 59, 48);
    // Points exactly 64 pixels to the left of and below the pointer lie on the ring. The wider
    // tolerance of 60 allows for JPEG smearing the red.
    EXPECT_TRUE(near(jpeg.pixel(700 - 64, 500), red, 60));
    EXPECT_TRUE(near(jpeg.pixel(700, 500 + 64), red, 60));
    // The pointer's own position must not be red, so the mark is a ring and not a filled disc.
    EXPECT_FALSE(near(jpeg.pixel(700, 500), red, 60));
}
