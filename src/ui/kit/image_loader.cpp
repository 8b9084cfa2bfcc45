/*
 * Fetches one remote image at a time and hands the decoded result to one stored callback. load
 * cancels any earlier request, stores the callback and connects the reply's metadata, progress and
 * finished signals; each handler first checks that its reply is still reply_, so a stale reply
 * does nothing. finish empties the callback before calling it, so a load reports at most once, and
 * cancel drops the callback without calling it.
 */
#include "ui/kit/image_loader.h"

#include "core/app_logger.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tn {

namespace {
const QString kCategory = QStringLiteral("App");
constexpr int kMaxRedirects = 5;
} // namespace

ImageLoader::ImageLoader(ImageLoaderConfig config, QObject* parent)
    : QObject(parent)
    , config_(config)
    , network_(new QNetworkAccessManager(this))
{
}

ImageLoader::~ImageLoader()
{
    cancel();
}

bool ImageLoader::isAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // An address with a valid scheme but no host, such as "http:foo", is refused.
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

QImage ImageLoader::decode(const QByteArray& data, const ImageLoaderConfig& config)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size comes from the header before any pixel is decoded: with the default limit,
    // 5000x4000 (20,000,000 pixels) exceeds 4096x4096 (16,777,216) and is refused, as is an
    // unreadable size.
    if (!size.isValid() || qint64(size.width()) * qint64(size.height()) > config.maxPixels) {
        return {};
    }
    return reader.read();
}

void ImageLoader::cancel()
{
    // The callback and reply_ are cleared before abort, so the finished handler sees a different
    // reply_ and returns without reporting.
    done_ = nullptr;
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void ImageLoader::load(const QUrl& url, Completion done)
{
    cancel();
    done_ = std::move(done);
    if (!isAllowed(url)) {
        finish({});
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(config_.timeoutMs);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    const auto tooLarge = [this, reply](qint64 bytes) {
        // Both the announced Content-Length and the bytes received so far go through this check,
        // so an oversized body is stopped whether or not the server announces its length.
        if (reply != reply_ || bytes <= config_.maxBytes) {
            return false;
        }
        logWarn(kCategory, QStringLiteral("头像过大，已放弃加载"));
        reply_ = nullptr;
        reply->abort();
        reply->deleteLater();
        finish({});
        return true;
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            tooLarge(length.toLongLong());
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [tooLarge](qint64 received, qint64) { tooLarge(received); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != reply_) {
            return; // cancelled or refused already
        }
        reply_ = nullptr;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A timeout or too many redirects shows up as a reply error; these, like any status
        // outside 200 to 299, give a null image.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            finish({});
            return;
        }
        const QByteArray data = reply->readAll();
        // The size is checked again on the whole body before it is decoded.
        finish(data.size() > config_.maxBytes ? QImage() : decode(data, config_));
    });
}

void ImageLoader::finish(const QImage& image)
{
    // done_ is emptied before the call, so a callback that starts another load keeps the new
    // callback in place.
    if (Completion done = std::exchange(done_, nullptr)) {
        done(image);
    }
}

} // namespace tn
