/*
 * Turns a captured screenshot into a JPEG file and announces it. processCapturedScreenshot circles
 * the hotspot in red with annotateHotspot, picks a reduction with screenshotScale, encodes with
 * scaleAndEncodeJPEG, writes the bytes through the injected writer, and posts DidReceiveFileURL
 * with the file's URL and a screenshot flag. Any failing step is logged and ends the run before
 * the post.
 */
#include "capture/screenshots/screenshot_post_processor.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "core/notification_center.h"
#include "core/notification_names.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tn {

namespace {

// The system red of the mark.
const QColor kMarkColor(255, 59, 48);
// In image pixels, since atPixelScale makes one painter unit one pixel; the outset widens the
// ellipse by 4 pixels on each side of the hotspot.
constexpr double kMarkWidth = 4;
constexpr double kMarkOutset = 4;

// The image at one device pixel per painter unit, whatever ratio the grab reported.
QImage atPixelScale(const QImage& image, QImage::Format format)
{
    QImage copy = image.convertToFormat(format);
    copy.setDevicePixelRatio(1);
    return copy;
}

} // namespace

// Never above 1. For example, 2880 pixels over a 1440-point region is 2 pixels per point, so 0.5;
// if half the longer side still exceeds maxSide, the cap replaces that value rather than
// multiplying it.
double screenshotScale(const QSize& pixelSize, const RectD& captureRegion, int maxSide)
{
    double scale = 1;
    // A region without width leaves the density alone; one narrower than a point counts as one
    // point.
    if (captureRegion.width > 0) {
        const double pixelsPerPoint = pixelSize.width() / std::max(captureRegion.width, 1.0);
        if (pixelsPerPoint > 1) {
            scale = 1 / pixelsPerPoint;
        }
    }
    const int longer = std::max(pixelSize.width(), pixelSize.height());
    if (longer > 0 && scale * longer > maxSide) {
        scale = static_cast<double>(maxSide) / longer;
    }
    return scale;
}

// Flooring, with at least one pixel per side, so a tiny scale never asks for an empty image.
QSize scaledPixelSize(const QSize& pixelSize, double scale)
{
    // A hair of tolerance so that 3000 x 0.64 is 1920, not 1919.
    auto side = [scale](int pixels) { return std::max(1, static_cast<int>(std::floor(pixels * scale + 1e-6))); };
    return {side(pixelSize.width()), side(pixelSize.height())};
}

QImage annotateHotspot(const QImage& image, const RectD& captureRegion, const RectD& hotspot)
{
    if (image.isNull()) {
        return {};
    }
    QImage annotated = atPixelScale(image, QImage::Format_ARGB32_Premultiplied);
    // Without a region there is nothing to map the hotspot onto, and the factors below would
    // divide by zero.
    if (captureRegion.isEmpty()) {
        return annotated;
    }
    // Image pixels per region unit: a 2880-pixel image of a 1440-wide region gives 2, so a hotspot
    // 100 units right of the region's left edge starts at pixel 200.
    const double sx = annotated.width() / captureRegion.width;
    const double sy = annotated.height() / captureRegion.height;
    const double width = hotspot.width * sx;
    const double height = hotspot.height * sy;
    const double left = (hotspot.minX() - captureRegion.minX()) * sx;
    const double bottom = (hotspot.minY() - captureRegion.minY()) * sy;
    // The region's y grows upwards from the picture's bottom edge; the picture's rows grow downwards.
    const QRectF mark = QRectF(left, annotated.height() - (bottom + height), width, height)
                            .adjusted(-kMarkOutset, -kMarkOutset, kMarkOutset, kMarkOutset);
    QPainter painter(&annotated);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kMarkColor, kMarkWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark);
    return annotated;
}

std::optional<QByteArray> scaleAndEncodeJPEG(const QImage& image, double scale, double quality)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    const QImage source = atPixelScale(image, QImage::Format_ARGB32_Premultiplied);
    const QSize target = scaledPixelSize(source.size(), scale);
    // JPEG has no alpha: the white fill makes transparent parts white instead of undefined.
    QImage canvas(target, QImage::Format_RGB32);
    if (canvas.isNull()) {
        return std::nullopt;
    }
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Area-averaged reduction first; the painter only composites it onto white.
        const QImage scaled = target == source.size() ? source
                                                      : source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(target)), scaled);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "jpg");
    // Quality is taken as 0 to 1 and mapped to Qt's 0 to 100, so 0.8 becomes 80.
    writer.setQuality(static_cast<int>(std::lround(quality * 100)));
    // A write that produced no bytes counts as a failure too.
    if (!writer.write(canvas) || bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

ScreenshotPostProcessor::ScreenshotPostProcessor(CaptureFileWriter writer)
    : writer_(std::move(writer))
{
}

void ScreenshotPostProcessor::processCapturedScreenshot(const QImage& image, const RectD& captureRegion,
                                                        const RectD& hotspot, double confidence)
{
    logInfo(LogCategory::Screenshot, QStringLiteral("截图后处理：开始标注 captureRegion=%1 hotspot=%2").arg(describe(captureRegion), describe(hotspot)));
    QImage annotated = annotateHotspot(image, captureRegion, hotspot);
    // A null input image stays null here and ends at the compression-failure line below.
    if (annotated.isNull()) {
        annotated = image;
    }
    logInfo(LogCategory::Screenshot, QStringLiteral("截图后处理：标注完成，开始压缩"));

    // Uses the annotated image's pixel size, which is the grab's pixel size.
    const double scale = screenshotScale(annotated.size(), captureRegion);
    const std::optional<QByteArray> jpeg = scaleAndEncodeJPEG(annotated, scale, jpegQuality);
    if (!jpeg) {
        logWarn(LogCategory::Screenshot, QStringLiteral("截图后处理：压缩失败"));
        return;
    }
    // A missing writer is turned into an error so that it takes the same logged exit as a failed
    // write.
    const Result<QString> written = writer_ ? writer_(*jpeg, QStringLiteral("jpg"))
                                            : Result<QString>(AppError::make(QStringLiteral("ScreenshotPostProcessor"), -1,
                                                                             QStringLiteral("没有可写入的临时目录")));
    if (!written) {
        logError(LogCategory::Screenshot, QStringLiteral("截图后处理：写入临时文件失败（%1 字节）：").arg(jpeg->size()) + written.error().description);
        return;
    }
    const QString path = written.value();
    logInfo(LogCategory::Screenshot, QStringLiteral("截图已写入临时文件并发送：%1，scale=%2，大小=%3B（置信度 %4）")
                           .arg(QFileInfo(path).fileName(), QString::asprintf("%.2f", scale),
                                QString::number(jpeg->size()), QString::asprintf("%.2f", confidence)));
    // Receivers of DidReceiveFileURL read the file's URL and the screenshot flag from these keys.
    QVariantMap info;
    info.insert(QString::fromLatin1(Notifications::KeyFileURL), QUrl::fromLocalFile(path));
    info.insert(QString::fromLatin1(Notifications::KeyIsScreenshot), true);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr, info);
}

} // namespace tn
