#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tn {

// Limits of a remote image load; production values by default.
struct ImageLoaderConfig {
    int timeoutMs = 15000;
    qint64 maxBytes = 4 * 1024 * 1024;
    // Decoded images larger than this many pixels are refused before they are decoded.
    qint64 maxPixels = 4096LL * 4096LL;
};

// Loads one small remote image at a time (the avatar of the phone user). Only http and https
// addresses are fetched; a load that takes too long, sends too many bytes or would decode into too
// large an image gives a null image. Main thread only; the callback runs on the main thread, once per
// load, unless the load is cancelled or replaced first.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const QImage& image)>;

    explicit ImageLoader(ImageLoaderConfig config = {}, QObject* parent = nullptr);
    ~ImageLoader() override;

    // Starts loading url, cancelling a load in flight. An address that is not http(s) gives a null
    // image at once, without a request.
    void load(const QUrl& url, Completion done);
    void cancel();

    static bool isAllowed(const QUrl& url);
    // Decodes data within the limits; null when it is not an image or too large.
    static QImage decode(const QByteArray& data, const ImageLoaderConfig& config);

private:
    void finish(const QImage& image);

    ImageLoaderConfig config_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    Completion done_;
};

} // namespace tn
