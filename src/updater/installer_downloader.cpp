#include "updater/installer_downloader.h"

#include "core/app_paths.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "net/system_proxy.h"
#include "updater/package_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tn {

namespace {

const QString kDomain = QStringLiteral("InstallerDownloader");

AppError downloadError(DownloadError code, const QString& description)
{
    return AppError::make(kDomain, static_cast<int>(code), description);
}

// What the body is read in, each piece written to the file at once.
constexpr qint64 kSlice = 64 * 1024;
// The rate is looked at this many times per window, each time over the last whole window.
constexpr int kRateTicksPerWindow = 6;
// Redirects followed for one download; one more fails it.
constexpr int kMaxRedirects = 10;

// The system's proxy as every other request of the application takes it; none for loopback.
class DownloadProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return {systemProxyFor(query.url())}; }
};

} // namespace

// Created on the main thread; from then on its file is touched only on the package file queue.
struct InstallerDownloader::PartialFile {
    std::unique_ptr<QTemporaryFile> file;
    QString path;
    std::atomic<qint64> unwritten{0};
    std::atomic<bool> writeFailed{false};
    std::mutex mutex;
    QString writeError; // under mutex, set before writeFailed
};

InstallerDownloader::InstallerDownloader(QString destination, Progress onProgress, Finish onFinish,
                                         InstallerDownloaderConfig config, QObject* parent)
    : QObject(parent)
    , destination_(std::move(destination))
    , onProgress_(std::move(onProgress))
    , onFinish_(std::move(onFinish))
    , config_(config)
    , network_(new QNetworkAccessManager(this))
{
    network_->setProxyFactory(new DownloadProxyFactory);
}

InstallerDownloader::~InstallerDownloader()
{
    stop();
}

Result<void> InstallerDownloader::checkAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())))) {
        return Result<void>::success();
    }
    return downloadError(DownloadError::Address,
                         QStringLiteral("安装包地址不可用（只接受 https）：") + url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
}

void InstallerDownloader::start(const QUrl& url, qint64 announcedSize)
{
    announcedSize_ = std::max<qint64>(announcedSize, 0);
    // Fails are reported from the event loop, like every other outcome, never from inside start().
    auto failLater = [this](AppError error) {
        QTimer::singleShot(0, this, [this, error] { fail(error); });
    };
    if (Result<void> allowed = checkAddress(url); !allowed.ok()) {
        failLater(allowed.error());
        return;
    }
    if (announcedSize_ > config_.maxBytes) {
        failLater(downloadError(DownloadError::TooLarge,
                                QStringLiteral("安装包大小超过上限：%1 > %2 bytes").arg(announcedSize_).arg(config_.maxBytes)));
        return;
    }
    const QString folder = QFileInfo(destination_).absolutePath();
    if (!AppPaths::ensurePrivateDir(folder)) {
        failLater(downloadError(DownloadError::Storage, QStringLiteral("无法创建文件夹：") + folder));
        return;
    }
    auto partial = std::make_shared<PartialFile>();
    partial->file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".download-XXXXXX")));
    if (!partial->file->open()) {
        failLater(downloadError(DownloadError::Storage, QStringLiteral("无法创建临时文件：") + partial->file->errorString()));
        return;
    }
    // Removed by this downloader when it fails or stops, on the file queue.
    partial->file->setAutoRemove(false);
    partial->path = partial->file->fileName();
    partial_ = std::move(partial);

    request(url);
    arrivedAtTicks_.assign(1, 0);
    rateTimer_ = new QTimer(this);
    rateTimer_->setInterval(std::max(1, toInt(config_.rateWindow) / kRateTicksPerWindow));
    connect(rateTimer_, &QTimer::timeout, this, &InstallerDownloader::checkRate);
    rateTimer_->start();
}

bool InstallerDownloader::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void InstallerDownloader::request(const QUrl& url)
{
    QNetworkRequest request(url);
    // Redirects are followed here, one request at a time, each target checked like the address itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The body as sent: no decompression that could turn a small answer into an unbounded one.
    request.setRawHeader("Accept-Encoding", "identity");
    reply_ = network_->get(request);
    reply_->setReadBufferSize(config_.readBufferBytes);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &InstallerDownloader::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &InstallerDownloader::onReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
        if (didFinish_ || redirecting_) {
            return;
        }
        arrived_ = arrivedBefore_ + received;
        // The answer's own length, else the announced size (the body stops there); the total the network
        // layer makes up once an answer without a length has ended is no size that was known.
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        onProgress_(received, length.isValid() ? length.toLongLong() : announcedSize_);
    });
    connect(reply_, &QNetworkReply::finished, this, &InstallerDownloader::onFinished);
}

void InstallerDownloader::followRedirect()
{
    QNetworkReply* reply = reply_;
    const QUrl target = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
    if (++redirects_ > kMaxRedirects) {
        fail(downloadError(DownloadError::TooManyRedirects, QStringLiteral("重定向次数过多（超过 %1 次）").arg(kMaxRedirects)));
        return;
    }
    if (!checkAddress(target).ok()) {
        fail(downloadError(DownloadError::Redirect,
                           QStringLiteral("重定向到不接受的地址：") + target.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        return;
    }
    reply->disconnect(this);
    reply->deleteLater();
    redirecting_ = false;
    arrivedBefore_ = arrived_;
    request(target);
}

void InstallerDownloader::checkRate()
{
    if (didFinish_ || answerComplete_) {
        rateTimer_->stop();
        return;
    }
    arrivedAtTicks_.push_back(arrived_);
    if (arrivedAtTicks_.size() <= static_cast<size_t>(kRateTicksPerWindow)) {
        return; // not a whole window yet
    }
    arrivedAtTicks_.erase(arrivedAtTicks_.begin());
    const qint64 inWindow = arrived_ - arrivedAtTicks_.front();
    const qint64 windowMs = static_cast<qint64>(rateTimer_->interval()) * kRateTicksPerWindow;
    const qint64 floor = config_.minBytesPerSecond * windowMs / 1000;
    if (inWindow < floor) {
        fail(downloadError(DownloadError::Network, QStringLiteral("下载速度过低：%1 秒内只收到 %2 bytes，低于每秒 %3 bytes")
                                                       .arg(static_cast<double>(windowMs) / 1000.0)
                                                       .arg(inWindow)
                                                       .arg(config_.minBytesPerSecond)));
    }
}

void InstallerDownloader::cancel()
{
    stop();
}

void InstallerDownloader::stop(std::function<void()> then)
{
    didFinish_ = true;
    if (rateTimer_) {
        rateTimer_->stop();
    }
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    if (std::shared_ptr<PartialFile> partial = std::exchange(partial_, nullptr)) {
        // The queue is serial: the file is closed before it is deleted.
        packageFileQueue().async([partial] { partial->file.reset(); });
        removeFilesLater({partial->path}, std::move(then));
    } else if (then) {
        QTimer::singleShot(0, this, then);
    }
}

void InstallerDownloader::onMetaData()
{
    if (didFinish_ || !reply_) {
        return;
    }
    // The answer's own length, when it names one, is judged before any of the body is read.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    redirecting_ = isRedirect(status) && reply_->hasRawHeader("Location");
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (status < 200 || status > 299 || !length.isValid()) {
        return;
    }
    const qint64 bytes = length.toLongLong();
    if (announcedSize_ > 0 && bytes != announcedSize_) {
        fail(downloadError(DownloadError::LengthMismatch,
                           QStringLiteral("安装包大小与更新信息不符：Content-Length=%1，应为 %2").arg(bytes).arg(announcedSize_)));
    } else if (bytes > config_.maxBytes) {
        fail(downloadError(DownloadError::TooLarge,
                           QStringLiteral("安装包大小超过上限：Content-Length=%1 > %2").arg(bytes).arg(config_.maxBytes)));
    }
}

void InstallerDownloader::onReadyRead()
{
    if (didFinish_ || !reply_ || !partial_ || finishing_) {
        return;
    }
    if (redirecting_) {
        reply_->skip(reply_->bytesAvailable()); // a redirect's own body is no part of the package
        return;
    }
    if (partial_->writeFailed) {
        std::lock_guard lock(partial_->mutex);
        fail(downloadError(DownloadError::Storage, QStringLiteral("写入安装包失败：") + partial_->writeError));
        return;
    }
    const qint64 limit = announcedSize_ > 0 ? announcedSize_ : config_.maxBytes;
    QPointer<InstallerDownloader> self(this);
    while (partial_->unwritten < config_.maxUnwrittenBytes) {
        QByteArray slice = reply_->read(kSlice);
        if (slice.isEmpty()) {
            break;
        }
        received_ += slice.size();
        if (received_ > limit) {
            fail(downloadError(DownloadError::TooLarge,
                               announcedSize_ > 0 ? QStringLiteral("安装包超过了宣布的大小 %1 bytes，已停止下载").arg(announcedSize_)
                                                  : QStringLiteral("安装包超过了 %1 bytes 的上限，已停止下载").arg(config_.maxBytes)));
            return;
        }
        partial_->unwritten += slice.size();
        packageFileQueue().async([partial = partial_, slice = std::move(slice), self] {
            if (!partial->writeFailed && partial->file) {
                if (partial->file->write(slice) != slice.size()) {
                    std::lock_guard lock(partial->mutex);
                    partial->writeError = partial->file->errorString();
                    partial->writeFailed = true;
                }
            }
            partial->unwritten -= slice.size();
            // The main thread reads on (or finishes) once there is room again.
            MainThread::post([self] {
                if (self) {
                    self->onReadyRead();
                }
            });
        });
    }
    if (answerComplete_ && reply_->bytesAvailable() == 0 && partial_->unwritten == 0) {
        finishFile();
    }
}

void InstallerDownloader::onFinished()
{
    if (didFinish_ || !reply_) {
        return;
    }
    QNetworkReply* reply = reply_;
    // Only a complete 2xx answer is a package; an error page is never stored as one.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (redirecting_ && reply->error() == QNetworkReply::NoError) {
        followRedirect();
        return;
    }
    if (status > 0 && (status < 200 || status > 299)) {
        fail(downloadError(DownloadError::HttpStatus, QStringLiteral("下载失败(status=%1)").arg(status)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(downloadError(DownloadError::Network, reply->errorString()));
        return;
    }
    answerComplete_ = true;
    onReadyRead();
}

void InstallerDownloader::finishFile()
{
    finishing_ = true;
    QPointer<InstallerDownloader> self(this);
    const QString destination = destination_;
    packageFileQueue().async([partial = partial_, destination, self] {
        QString error;
        if (!partial->file->flush()) {
            error = QStringLiteral("写入安装包失败：") + partial->file->errorString();
        } else if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
            error = QStringLiteral("无法替换已有的安装包：") + destination;
        } else if (!partial->file->rename(destination)) {
            error = QStringLiteral("无法移动安装包：") + partial->file->errorString();
        }
        partial->file.reset();
        if (error.isEmpty()) {
            AppPaths::makePrivateFile(destination);
        }
        MainThread::post([self, error] {
            if (!self || self->didFinish_) {
                return;
            }
            if (!error.isEmpty()) {
                self->fail(downloadError(DownloadError::Storage, error));
                return;
            }
            self->partial_.reset(); // in place: nothing to remove
            self->didFinish_ = true;
            if (self->reply_) {
                self->reply_->deleteLater();
            }
            self->onFinish_(self->destination_);
        });
    });
}

void InstallerDownloader::fail(AppError error)
{
    if (didFinish_) {
        return;
    }
    // Reported once the partial file is gone.
    QPointer<InstallerDownloader> self(this);
    stop([self, error] {
        if (self) {
            self->onFinish_(error);
        }
    });
}

} // namespace tn
