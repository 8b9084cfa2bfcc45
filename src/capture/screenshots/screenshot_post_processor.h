#pragma once

#include "capture/screenshots/screen_geometry.h"
#include "core/app_error.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>
#include <optional>

namespace tn {

// Writes content the application made into a file of its own for sending and returns the file's path. The
// file is named by the capture file-name rule with the given extension (no dot); whoever sends it deletes it.
using CaptureFileWriter = std::function<Result<QString>(const QByteArray& bytes, const QString& extension)>;

// How much a screenshot of captureRegion (in points) shrinks: to one pixel per point, and to at most
// maxSide pixels on its longer side; never enlarged. A region without width keeps the picture's size.
double screenshotScale(const QSize& pixelSize, const RectD& captureRegion, int maxSide = 1920);
// The pixel size after scaling: each side truncated to a whole number, at least 1.
QSize scaledPixelSize(const QSize& pixelSize, double scale);
// The image with the hotspot circled in red: the ellipse inscribed in the hotspot (mapped from the capture
// region's bottom-left space onto the picture), 4 pixels larger on every side, 4 pixels wide. A region
// without area leaves the image unmarked. Null when the image is null.
QImage annotateHotspot(const QImage& image, const RectD& captureRegion, const RectD& hotspot);
// The image scaled by scale, on white (transparent parts come out white), as JPEG of the given quality
// (0...1); none when the image cannot be encoded.
std::optional<QByteArray> scaleAndEncodeJPEG(const QImage& image, double scale, double quality);

// Turns a captured screen image into a file the clipboard router sends: circles the hotspot, scales,
// encodes as JPEG (quality 0.85), writes it through the writer and posts "didReceiveFileURL" with
// "isScreenshot" true. Synchronous, on the caller's thread (the main thread); logs under "截图". Failures are
// logged and nothing is posted.
class ScreenshotPostProcessor {
public:
    static constexpr double jpegQuality = 0.85;

    explicit ScreenshotPostProcessor(CaptureFileWriter writer);

    void processCapturedScreenshot(const QImage& image, const RectD& captureRegion, const RectD& hotspot,
                                   double confidence);

private:
    CaptureFileWriter writer_;
};

} // namespace tn
