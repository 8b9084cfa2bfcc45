// Screenshot post-processing on synthetic images, reading back the JPEG files it writes.
#include "capture/screenshots/screenshot_post_processor.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

using namespace tn;

namespace {

bool isMarkRed(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 140 && qBlue(pixel) < 140;
}

int redPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += isMarkRed(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}

QImage filled(int w, int h, QColor colour = QColor(40, 90, 200))
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

struct PostProcessing : ::testing::Test {
    PostProcessing()
    {
        observer = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, NotificationCenter::Delivery::Posting,
            [this](const Notification& n) { posts.push_back(n.userInfo); });
    }

    // Writes like the private store: one new file per call, named by the extension.
    CaptureFileWriter writer()
    {
        return [this](const QByteArray& bytes, const QString& extension) -> Result<QString> {
            QFile file(dir.filePath(QStringLiteral("tn_%1.%2").arg(++written).arg(extension)));
            if (!file.open(QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
                return AppError::make(QStringLiteral("test"), 1, file.errorString());
            }
            return file.fileName();
        };
    }

    // The picture of the one file posted.
    QImage postedImage()
    {
        EXPECT_EQ(posts.size(), 1u);
        if (posts.empty()) {
            return {};
        }
        EXPECT_EQ(posts[0].value(QStringLiteral("isScreenshot")), QVariant(true));
        const QString path = posts[0].value(QStringLiteral("fileURL")).toUrl().toLocalFile();
        EXPECT_TRUE(path.endsWith(QStringLiteral(".jpg"))) << path.toStdString();
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        return reader.read();
    }

    QTemporaryDir dir;
    int written = 0;
    std::vector<QVariantMap> posts;
    ObserverToken observer;
    test::LogCapture log;
};

} // namespace

TEST_F(PostProcessing, ScalesToOnePixelPerPointAndAtMost1920)
{
    struct Case {
        QSize pixels;
        RectD region;
        QSize expected;
        const char* scale;
    };
    for (const Case& c : {Case{{240, 240}, {0, 0, 120, 120}, {120, 120}, "0.50"},
                          Case{{5120, 2880}, {0, 0, 5120, 2880}, {1920, 1080}, "0.38"},
                          Case{{100, 100}, {0, 0, 120, 120}, {100, 100}, "1.00"},
                          Case{{3000, 100}, {0, 0, 3000, 100}, {1920, 64}, "0.64"},
                          // A region without width keeps the picture's size rather than one pixel of width.
                          Case{{300, 200}, {0, 0, 0, 100}, {300, 200}, "1.00"}}) {
        SCOPED_TRACE(c.scale);
        posts.clear();
        log.clear();
        ScreenshotPostProcessor(writer()).processCapturedScreenshot(filled(c.pixels.width(), c.pixels.height()), c.region,
                                                                    {10, 10, 20, 20}, 1.0);
        EXPECT_EQ(postedImage().size(), c.expected);
        const QStringList lines = log.messages(QStringLiteral("截图"));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], QStringLiteral("截图后处理：开始标注 captureRegion=%1 hotspot=(10.0, 10.0, 20.0, 20.0)").arg(describe(c.region)));
        EXPECT_EQ(lines[1], QStringLiteral("截图后处理：标注完成，开始压缩"));
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("截图已写入临时文件并发送：tn_")));
        EXPECT_TRUE(lines[2].contains(QStringLiteral(".jpg，scale=%1，大小=").arg(QLatin1String(c.scale))));
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral("B（置信度 1.00）")));
    }
}

TEST(AnnotateHotspot, CirclesTheHotspotCountingYUpFromTheBottom)
{
    // 2 pixels per point, as a grab of a doubled display reports it.
    QImage image = filled(200, 200);
    image.setDevicePixelRatio(2);
    // In pixels the hotspot is (40, 100, 80, 40) from the bottom: rows 60 to 100 from the top; the ellipse
    // runs 4 pixels outside that.
    const QImage marked = annotateHotspot(image, {100, 100, 100, 100}, {120, 150, 40, 20});
    ASSERT_EQ(marked.size(), QSize(200, 200));
    for (const QPoint p : {QPoint(36, 80), QPoint(124, 80), QPoint(80, 56), QPoint(80, 104)}) {
        EXPECT_TRUE(isMarkRed(marked.pixel(p))) << p.x() << "," << p.y();
    }
    for (const QPoint p : {QPoint(80, 80), QPoint(80, 120), QPoint(5, 5)}) {
        EXPECT_FALSE(isMarkRed(marked.pixel(p))) << p.x() << "," << p.y();
    }

    // A hotspot as large as the region: the ellipse reaches past the edges and only its arcs near the
    // corners remain.
    const QImage clipped = annotateHotspot(filled(100, 100), {0, 0, 100, 100}, {0, 0, 100, 100});
    EXPECT_TRUE(isMarkRed(clipped.pixel(27, 1)));
    EXPECT_FALSE(isMarkRed(clipped.pixel(50, 1)));
    EXPECT_FALSE(isMarkRed(clipped.pixel(50, 50)));

    // A region without area leaves the picture unmarked.
    EXPECT_EQ(redPixels(annotateHotspot(filled(100, 100), {0, 0, 0, 100}, {0, 0, 50, 50})), 0);
}

TEST_F(PostProcessing, PutsTransparencyOnWhite)
{
    QImage clear(60, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ScreenshotPostProcessor(writer()).processCapturedScreenshot(clear, {0, 0, 60, 40}, {500, 500, 10, 10}, 0.5);
    const QImage out = postedImage();
    ASSERT_EQ(out.size(), QSize(60, 40));
    const QRgb centre = out.pixel(30, 20);
    EXPECT_GE(qRed(centre), 250);
    EXPECT_GE(qGreen(centre), 250);
    EXPECT_GE(qBlue(centre), 250);
    EXPECT_TRUE(log.messages().last().endsWith(QStringLiteral("B（置信度 0.50）")));
}

TEST_F(PostProcessing, PostsNothingWhenTheFileCannotBeWritten)
{
    ScreenshotPostProcessor failing([](const QByteArray&, const QString&) -> Result<QString> {
        return AppError::make(QStringLiteral("test"), 28, QStringLiteral("设备上没有空间"));
    });
    failing.processCapturedScreenshot(filled(50, 50), {0, 0, 50, 50}, {0, 0, 10, 10}, 1.0);
    EXPECT_TRUE(posts.empty());
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, AppLogger::Error);
    // The line names the picture that was lost by its size.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^截图后处理：写入临时文件失败（[1-9][0-9]* 字节）：设备上没有空间$"))
                    .match(lines.back().message)
                    .hasMatch())
        << lines.back().message.toStdString();

    // A null picture cannot be encoded.
    log.clear();
    ScreenshotPostProcessor(writer()).processCapturedScreenshot(QImage(), {0, 0, 50, 50}, {0, 0, 10, 10}, 1.0);
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(log.lines().back().level, AppLogger::Warn);
    EXPECT_EQ(log.lines().back().message, QStringLiteral("截图后处理：压缩失败"));
}
