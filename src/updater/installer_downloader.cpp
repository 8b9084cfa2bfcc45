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

namespace tn {

namespace {

const QString kDomain = QStringLiteral("InstallerDownloader");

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
    return AppError::make(kDomain, -1, QStringLiteral("安装包地址不可用（只接受 https）：") + url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
}

void InstallerDownloader::start(const QUrl& url)
{
    // Fails are reported from the event loop, like every other outcome, never from inside start().
    auto failLater = [this](AppError error) {
        QTimer::singleShot(0, this, [this, error] { fail(error); });
    };
    if (Result<void> allowed = checkAddress(url); !allowed.ok()) {
        failLater(allowed.error());
        return;
    }
    const QString folder = QFileInfo(destination_).absolutePath();
    if (!AppPaths::ensurePrivateDir(folder)) {
        failLater(AppError::make(kDomain, -2, QStringLiteral("无法创建文件夹：") + folder));
        return;
    }
    partial_ = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".download-XXXXXX")));
    if (!partial_->open()) {
        failLater(AppError::make(kDomain, -3, QStringLiteral("无法创建临时文件：") + partial_->errorString()));
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(toInt(config_.stallTimeout));
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (checkAddress(target).ok()) {
            emit reply_->redirectAllowed();
        } else {
            fail(AppError::make(kDomain, -4, QStringLiteral("重定向到不接受的地址：") + target.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        }
    });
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

void InstallerDownloader::onReadyRead()
{
    if (didFinish_ || !reply_ || !partial_) {
        return;
    }
    const QByteArray bytes = reply_->readAll();
    if (partial_->write(bytes) != bytes.size()) {
        fail(AppError::make(kDomain, -5, QStringLiteral("写入安装包失败：") + partial_->errorString()));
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
        fail(AppError::make(kDomain, status, QStringLiteral("下载失败(status=%1)").arg(status)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(AppError::make(kDomain, static_cast<int>(reply->error()), reply->errorString()));
        return;
    }
    if (!partial_->flush()) {
        fail(AppError::make(kDomain, -5, QStringLiteral("写入安装包失败：") + partial_->errorString()));
        return;
    }
    if (QFileInfo::exists(destination_) && !QFile::remove(destination_)) {
        fail(AppError::make(kDomain, -6, QStringLiteral("无法替换已有的安装包：") + destination_));
        return;
    }
    if (!partial_->rename(destination_)) {
        fail(AppError::make(kDomain, -7, QStringLiteral("无法移动安装包：") + partial_->errorString()));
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
