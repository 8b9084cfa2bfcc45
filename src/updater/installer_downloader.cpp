#include "updater/installer_downloader.h"

#include "core/app_paths.h"
#include "net/system_proxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>

namespace tn {

namespace {

const QString kDomain = QStringLiteral("InstallerDownloader");

AppError downloadError(DownloadError code, const QString& description)
{
    return AppError::make(kDomain, static_cast<int>(code), description);
}

// What the body is read in, each piece written to the file at once.
constexpr qint64 kSlice = 64 * 1024;

// The system's proxy as every other request of the application takes it; none for loopback.
class DownloadProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return {systemProxyFor(query.url())}; }
};

} // namespace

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
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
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
    partial_ = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".download-XXXXXX")));
    if (!partial_->open()) {
        failLater(downloadError(DownloadError::Storage, QStringLiteral("无法创建临时文件：") + partial_->errorString()));
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(toInt(config_.stallTimeout));
    // The body as sent: no decompression that could turn a small answer into an unbounded one.
    request.setRawHeader("Accept-Encoding", "identity");
    reply_ = network_->get(request);
    reply_->setReadBufferSize(config_.readBufferBytes);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (checkAddress(target).ok()) {
            emit reply_->redirectAllowed();
        } else {
            fail(downloadError(DownloadError::Redirect,
                               QStringLiteral("重定向到不接受的地址：") + target.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        }
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &InstallerDownloader::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &InstallerDownloader::onReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0 && !didFinish_) {
            onProgress_(static_cast<double>(received) / static_cast<double>(total));
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &InstallerDownloader::onFinished);
}

void InstallerDownloader::cancel()
{
    stop();
}

void InstallerDownloader::stop()
{
    didFinish_ = true;
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    partial_.reset();
}

void InstallerDownloader::onMetaData()
{
    if (didFinish_ || !reply_) {
        return;
    }
    // The answer's own length, when it names one, is judged before any of the body is read.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
    if (didFinish_ || !reply_ || !partial_) {
        return;
    }
    const qint64 limit = announcedSize_ > 0 ? announcedSize_ : config_.maxBytes;
    char buffer[kSlice];
    for (;;) {
        const qint64 n = reply_->read(buffer, kSlice);
        if (n <= 0) {
            return;
        }
        received_ += n;
        if (received_ > limit) {
            fail(downloadError(DownloadError::TooLarge,
                               announcedSize_ > 0 ? QStringLiteral("安装包超过了宣布的大小 %1 bytes，已停止下载").arg(announcedSize_)
                                                  : QStringLiteral("安装包超过了 %1 bytes 的上限，已停止下载").arg(config_.maxBytes)));
            return;
        }
        if (partial_->write(buffer, n) != n) {
            fail(downloadError(DownloadError::Storage, QStringLiteral("写入安装包失败：") + partial_->errorString()));
            return;
        }
    }
}

void InstallerDownloader::onFinished()
{
    if (didFinish_ || !reply_) {
        return;
    }
    onReadyRead();
    if (didFinish_) {
        return;
    }
    QNetworkReply* reply = reply_;
    // Only a complete 2xx answer is a package; an error page is never stored as one.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0 && (status < 200 || status > 299)) {
        fail(downloadError(DownloadError::HttpStatus, QStringLiteral("下载失败(status=%1)").arg(status)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(downloadError(DownloadError::Network, reply->errorString()));
        return;
    }
    if (!partial_->flush()) {
        fail(downloadError(DownloadError::Storage, QStringLiteral("写入安装包失败：") + partial_->errorString()));
        return;
    }
    if (QFileInfo::exists(destination_) && !QFile::remove(destination_)) {
        fail(downloadError(DownloadError::Storage, QStringLiteral("无法替换已有的安装包：") + destination_));
        return;
    }
    if (!partial_->rename(destination_)) {
        fail(downloadError(DownloadError::Storage, QStringLiteral("无法移动安装包：") + partial_->errorString()));
        return;
    }
    partial_->setAutoRemove(false);
    partial_.reset();
    AppPaths::makePrivateFile(destination_);
    didFinish_ = true;
    reply->deleteLater();
    onFinish_(destination_);
}

void InstallerDownloader::fail(AppError error)
{
    if (didFinish_) {
        return;
    }
    stop();
    onFinish_(std::move(error));
}

} // namespace tn
