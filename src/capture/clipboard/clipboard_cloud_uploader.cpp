#include "capture/clipboard/clipboard_cloud_uploader.h"

#include "account/redaction.h"
#include "capture/clipboard/object_head_check.h"
#include "capture/log_categories.h"
#include "capture/private_temp_store.h"
#include "capture/text_limits.h"
#include "cloud/file_tools.h"
#include "core/app_logger.h"
#include "core/ids.h"
#include "core/main_thread.h"
#include "core/text_metrics.h"
#include "lan/mime_types.h"
#include "net/network_monitor.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace tn {

namespace {

void log(int level, const QString& message)
{
    AppLogger::log(level, LogCategory::ClipboardCloud, message);
}

// A request that got no answer at all within its time-out (the service's calls and the part PUTs alike).
bool isSilentTimeout(const AppError& error)
{
    return error.domain == QLatin1String("HTTPClient") && error.code == -1001;
}

} // namespace

struct ClipboardCloudUploader::Upload {
    FileHandle file;
    QString textPath; // the text's file, written here and deleted at the end
    QString label;    // what failure lines name: the file's name, or the text's length
    bool isText = false;
    bool started = false;
    bool triedAgain = false; // it went unanswered once and was started over
    int addressRestarts = 0; // started over because a network change took its local address away
    quint64 order = 0;       // its place in the order uploads were handed in
    qint64 handedInMs = monotonicMs();
    qint64 queuedAtMs = 0;
    std::optional<qint64> shortSinceMs; // its first failure for want of descriptors or memory
    std::optional<qint64> networkSinceMs; // when its wait for the network began
    quint64 networkReturns = 0;           // the network's returns the queue had seen then
    std::optional<AppError> networkError; // the failure it waits after, which it ends with at the bound
    quint64 epoch = 0;                  // the service's silence it began in, if any
    QPointer<QObject> job;              // the multipart upload under way
    Done done;
};

ClipboardCloudUploader::ClipboardCloudUploader(Dependencies dependencies, ClipboardCloudUploaderConfig config, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
    , config_(config)
    , descriptorPause_(new QTimer(this))
    , networkPoll_(new QTimer(this))
    , silenceGrace_(new QTimer(this))
{
    descriptorPause_->setSingleShot(true);
    connect(descriptorPause_, &QTimer::timeout, this, &ClipboardCloudUploader::startWaiting);
    networkPoll_->setSingleShot(true);
    connect(networkPoll_, &QTimer::timeout, this, &ClipboardCloudUploader::startWaiting);
    silenceGrace_->setSingleShot(true);
    connect(silenceGrace_, &QTimer::timeout, this, &ClipboardCloudUploader::failHeld);
}

ClipboardCloudUploader::~ClipboardCloudUploader() = default;

void ClipboardCloudUploader::uploadClipboardText(const QString& text, Done done)
{
    auto upload = std::make_shared<Upload>();
    upload->isText = true;
    upload->order = ++handedIn_;
    upload->label = characterCountLabel(text);
    upload->done = std::move(done);
    if (text.isEmpty()) {
        finish(upload, false);
        return;
    }
    if (!deps_.isLoggedIn()) {
        log(AppLogger::Info, QStringLiteral("剪贴板文本云上传：未登录，跳过"));
        finish(upload, false);
        return;
    }
    QPointer<ClipboardCloudUploader> self(this);
    MainThread::post([self, text, upload] {
        if (self) {
            self->prepareText(upload, text);
        }
    });
}

void ClipboardCloudUploader::prepareText(const std::shared_ptr<Upload>& upload, const QString& text)
{
    const std::optional<QByteArray> bytes = encodeUtf8Strict(text);
    if (!bytes) {
        log(AppLogger::Warn, QStringLiteral("剪贴板文本编码失败") + upload->label);
        finish(upload, false);
        return;
    }
    auto written = deps_.store->writeCaptureFile(QStringLiteral("txt"), *bytes, deps_.names);
    std::optional<AppError> error;
    if (written.ok()) {
        upload->textPath = written.value();
        log(AppLogger::Info, QStringLiteral("剪贴板文本已写入临时 txt：") + QFileInfo(upload->textPath).fileName());
        auto opened = OpenedFile::open(upload->textPath, OpenedFile::Links::Refuse);
        if (opened.ok()) {
            upload->file = std::move(opened).value();
            enqueue(upload);
            return;
        }
        error = opened.error();
    } else {
        error = written.error();
    }
    if (isOutOfDescriptors(*error) && mayRetryAfterShortage(upload)) {
        // The next try writes a file of its own.
        if (!upload->textPath.isEmpty()) {
            deps_.store->release(std::exchange(upload->textPath, QString()));
        }
        QTimer::singleShot(config_.descriptorRetryPause, this, [this, upload, text] { prepareText(upload, text); });
        return;
    }
    fail(upload, *error);
}

void ClipboardCloudUploader::uploadClipboardFile(const FileHandle& file, Done done)
{
    auto upload = std::make_shared<Upload>();
    upload->file = file;
    upload->order = ++handedIn_;
    if (file) {
        upload->label = file->fileName();
    }
    upload->done = std::move(done);
    if (!deps_.isLoggedIn()) {
        log(AppLogger::Info, QStringLiteral("剪贴板文件云上传：未登录，跳过"));
        finish(upload, false);
        return;
    }
    QPointer<ClipboardCloudUploader> self(this);
    MainThread::post([self, upload] {
        if (self) {
            self->enqueue(upload);
        }
    });
}

QString ClipboardCloudUploader::itemName(const std::shared_ptr<Upload>& upload)
{
    return upload->isText ? QStringLiteral("剪贴板文本") + upload->label : upload->label;
}

bool ClipboardCloudUploader::networkDown() const
{
    return deps_.networkUp && !deps_.networkUp();
}

bool ClipboardCloudUploader::wantsNetwork(const AppError& error) const
{
    if (NetworkMonitor::isNetworkUnreachable(error)) {
        return true;
    }
    // Any request that got no answer, in a network the monitor says is down.
    return (error.domain == QLatin1String("HTTPClient") || NetworkMonitor::isLocalAddressGone(error)) && networkDown();
}

bool ClipboardCloudUploader::mayWaitForNetwork(const std::shared_ptr<Upload>& upload)
{
    const qint64 t = now();
    if (!upload->networkSinceMs || upload->networkReturns != networkReturns_) {
        upload->networkSinceMs = t;
        upload->networkReturns = networkReturns_;
        log(AppLogger::Info, QStringLiteral("网络不可用，等待网络恢复后上传：") + itemName(upload));
    }
    return t - *upload->networkSinceMs < config_.networkReturnWait.count();
}

void ClipboardCloudUploader::holdForNetwork()
{
    heldForNetwork_ = true;
    std::vector<std::shared_ptr<Upload>> ending;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (mayWaitForNetwork(*it)) {
            ++it;
        } else {
            ending.push_back(std::move(*it));
            it = queue_.erase(it);
        }
    }
    if (!queue_.empty() || !held_.empty()) {
        networkPoll_->start(config_.networkReturnPoll);
    }
    for (const auto& upload : ending) {
        fail(upload, upload->networkError.value_or(NetworkMonitor::networkUnreachableError(
                         NetworkMonitor::statusText(NetworkMonitor::Status::Unsatisfied))));
    }
}

void ClipboardCloudUploader::requeue(const std::shared_ptr<Upload>& upload)
{
    leaveSlot(upload);
    queueInOrder(upload);
    startWaiting();
}

qint64 ClipboardCloudUploader::now() const
{
    return deps_.nowMs ? deps_.nowMs() : monotonicMs();
}

void ClipboardCloudUploader::enqueue(std::shared_ptr<Upload> upload)
{
    upload->queuedAtMs = now();
    queueInOrder(std::move(upload));
    startWaiting();
}

void ClipboardCloudUploader::queueInOrder(std::shared_ptr<Upload> upload)
{
    const auto later = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const std::shared_ptr<Upload>& waiting) { return waiting->order > upload->order; });
    queue_.insert(later, std::move(upload));
}

void ClipboardCloudUploader::serviceWasSilent(const std::shared_ptr<Upload>& upload, const AppError& error)
{
    if (silent_ && upload->epoch == epoch_) {
        // Begun while the others were held, and unanswered too: the service is silent.
        failHeld();
        return;
    }
    const qint64 oldest = now() - config_.silentServiceGrace.count();
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->queuedAtMs < oldest) {
            held_.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    if (held_.empty() || silent_) {
        return;
    }
    silent_ = true;
    ++epoch_;
    startedThisEpoch_ = 0;
    silence_ = error;
    silenceGrace_->start(config_.silentServiceGrace);
}

void ClipboardCloudUploader::serviceAnswered()
{
    knownSilent_ = false;
    if (!silent_) {
        return;
    }
    silent_ = false;
    silenceGrace_->stop();
    probes_.clear();
    // Older than anything still queued: they go first, in their order.
    queue_.insert(queue_.begin(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
    startWaiting();
}

void ClipboardCloudUploader::failHeld()
{
    if (!silent_) {
        return;
    }
    silent_ = false;
    knownSilent_ = true;
    silenceGrace_->stop();
    std::vector<std::shared_ptr<Upload>> ending = std::exchange(probes_, {});
    ending.insert(ending.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
    if (ending.empty()) {
        return;
    }
    log(AppLogger::Warn, QStringLiteral("云服务无应答，%1 个排队中的上传不再等待").arg(ending.size()));
    for (const auto& upload : ending) {
        deps_.fileTools->cancelUpload(std::exchange(upload->job, nullptr));
        fail(upload, silence_);
    }
}

void ClipboardCloudUploader::startWaiting()
{
    // An upload that ends at once starts the next from here, not from a deeper call.
    if (starting_ || descriptorPause_->isActive() || networkPoll_->isActive()) {
        return;
    }
    if (networkDown()) {
        holdForNetwork();
        return;
    }
    if (std::exchange(heldForNetwork_, false)) {
        ++networkReturns_;
    }
    starting_ = true;
    const int room = std::max(1, config_.maxUploadsInFlight);
    // While uploads are held for a silent service, one of them is tried when nothing begun since is under way.
    if (silent_ && queue_.empty() && startedThisEpoch_ == 0 && !held_.empty() && inFlight_ < room) {
        probes_.push_back(held_.front());
        queue_.push_back(std::move(held_.front()));
        held_.pop_front();
    }
    while (inFlight_ < room && !queue_.empty()) {
        std::shared_ptr<Upload> upload = std::move(queue_.front());
        queue_.pop_front();
        upload->started = true;
        upload->epoch = silent_ ? epoch_ : 0;
        startedThisEpoch_ += silent_ ? 1 : 0;
        ++inFlight_;
        uploadProper(std::move(upload));
    }
    starting_ = false;
}

bool ClipboardCloudUploader::leaveSlot(const std::shared_ptr<Upload>& upload)
{
    if (!std::exchange(upload->started, false)) {
        return false;
    }
    --inFlight_;
    if (silent_ && upload->epoch == epoch_) {
        --startedThisEpoch_;
    }
    std::erase(probes_, upload);
    return true;
}

bool ClipboardCloudUploader::mayRetryAfterShortage(const std::shared_ptr<Upload>& upload)
{
    const qint64 t = now();
    if (!upload->shortSinceMs) {
        upload->shortSinceMs = t;
        log(AppLogger::Warn, QStringLiteral("文件描述符或内存不足，稍后重试云上传：") + itemName(upload));
    }
    return t - *upload->shortSinceMs < config_.descriptorRetryLimit.count();
}

void ClipboardCloudUploader::uploadProper(std::shared_ptr<Upload> upload)
{
    if (!upload->file) {
        fail(upload, AppError::make(QStringLiteral("FileTools"), -10, QStringLiteral("文件为空或无法读取大小")));
        return;
    }
    // A sign-out while the upload waited: the service would refuse it.
    if (!deps_.isLoggedIn()) {
        log(AppLogger::Info, upload->isText ? QStringLiteral("剪贴板文本云上传：未登录，跳过")
                                            : QStringLiteral("剪贴板文件云上传：未登录，跳过"));
        finish(upload, false);
        return;
    }
    const QString name = upload->file->fileName();
    const QString mime = mimeTypeForFileExtension(upload->file->path());
    const qint64 bytes = upload->file->size();
    log(AppLogger::Info, QStringLiteral("开始云上传剪贴板文件：%1 size=%2 mime=%3").arg(name).arg(bytes).arg(mime));
    QPointer<ClipboardCloudUploader> self(this);
    upload->job = deps_.fileTools->multipartUpload(
        upload->file, name, QString(), mime, QString::fromLatin1(Scene), PartSize, ParallelParts, ExpirySeconds,
        LinkValidityMinutes, nullptr, [self, upload](Result<MultipartUploadResult> result) {
            if (self) {
                self->uploadEnded(upload, std::move(result));
            }
        });
}

void ClipboardCloudUploader::uploadEnded(const std::shared_ptr<Upload>& upload, Result<MultipartUploadResult> result)
{
    upload->job = nullptr;
    if (!result.ok()) {
        if (isOutOfDescriptors(result.error()) && mayRetryAfterShortage(upload)) {
            // Back to the queue, before those handed in after it, which waits for descriptors to come back.
            descriptorPause_->start(config_.descriptorRetryPause);
            requeue(upload);
            return;
        }
        if (NetworkMonitor::isLocalAddressGone(result.error()) && upload->addressRestarts < config_.addressLossRestarts) {
            // Its connection went out from an address that is gone, which says nothing of the service: it
            // starts over in its place, on new connections, once there is a network to start in.
            ++upload->addressRestarts;
            log(AppLogger::Info, QStringLiteral("网络变化，重新上传：") + itemName(upload));
            requeue(upload);
            return;
        }
        if (wantsNetwork(result.error())) {
            if (!mayWaitForNetwork(upload)) {
                fail(upload, result.error());
                return;
            }
            upload->networkError = result.error();
            if (!networkDown()) {
                // No route although the monitor says the network is up: the routes may lag behind it.
                networkPoll_->start(config_.networkReturnPoll);
            }
            requeue(upload);
            return;
        }
        if (isSilentTimeout(result.error())) {
            if (!std::exchange(watchingAnswers_, true)) {
                connect(&deps_.fileTools->service().http(), &ServiceHttp::answered, this,
                        &ClipboardCloudUploader::serviceAnswered);
            }
            const bool triedInSilence = silent_ && upload->epoch == epoch_;
            // Before this one's place goes to the next in the queue.
            std::erase(probes_, upload);
            serviceWasSilent(upload, result.error());
            if (!triedInSilence && !knownSilent_ && !std::exchange(upload->triedAgain, true)) {
                // One hung request (a dead connection, a lost packet) costs no copy: the upload starts over
                // in its place, on new connections. When that try goes unanswered too, the service is taken
                // as silent and later time-outs are not tried again until it answers.
                log(AppLogger::Info, QStringLiteral("云上传请求无应答，重新上传：") + itemName(upload));
                upload->epoch = silent_ ? epoch_ : 0;
                startedThisEpoch_ += silent_ ? 1 : 0;
                uploadProper(upload);
                return;
            }
            if (upload->triedAgain) {
                knownSilent_ = true;
            }
        }
        fail(upload, result.error());
        return;
    }
    const QString name = upload->file->fileName();
    const QString mime = mimeTypeForFileExtension(upload->file->path());
    const qint64 bytes = upload->file->size();
    const MultipartUploadResult uploaded = result.value();
    log(AppLogger::Info, QStringLiteral("剪贴板文件云上传完成：key=%1 url=%2")
                             .arg(uploaded.key, Redaction::urlWithoutQuery(QUrl(uploaded.downloadURL))));
    // The announcement may wait for the gateway: the next upload need not, nor does the file stay open.
    upload->file.reset();
    if (leaveSlot(upload)) {
        startWaiting();
    }
    // The HEAD check is only logged: it runs beside the announcement and holds no upload's place.
    verifyUploadedObject(uploaded.downloadURL, bytes, [] {});
    ws_hub::ClipboardFile item;
    item.set_url(uploaded.downloadURL.toStdString());
    item.set_name(name.toStdString());
    item.set_size_bytes(bytes);
    item.set_mime_type(mime.toStdString());
    QPointer<ClipboardCloudUploader> self(this);
    deps_.announce({item}, [self, upload, name](bool announced) {
        if (!self) {
            return;
        }
        if (!announced) {
            log(AppLogger::Warn, QStringLiteral("剪贴板文件已上传，但未能通知手机：") + name);
        }
        self->finish(upload, announced);
    }, upload->handedInMs);
}

void ClipboardCloudUploader::verifyUploadedObject(const QString& url, qint64 expectedSize, std::function<void()> finished)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
        log(AppLogger::Warn, QStringLiteral("无法构造对象 URL：") + Redaction::urlWithoutQuery(QUrl(url)));
        finished();
        return;
    }
    QNetworkRequest request(parsed);
    request.setTransferTimeout(toInt(config_.headTimeout));
    QNetworkReply* reply = deps_.fileTools->service().http().manager().head(request);
    QObject::connect(reply, &QNetworkReply::finished, this, [reply, expectedSize, finished = std::move(finished)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            if (reply->error() != QNetworkReply::NoError) {
                log(AppLogger::Warn, QStringLiteral("HEAD 对象失败：") + reply->errorString());
            } else {
                log(AppLogger::Warn, QStringLiteral("HEAD 对象无 HTTP 响应"));
            }
            finished();
            return;
        }
        std::optional<QByteArray> length;
        if (reply->hasRawHeader("Content-Length")) {
            length = reply->rawHeader("Content-Length");
        }
        const HeadCheckLine line = headCheckLine(status.toInt(), length, reply->rawHeader("ETag"), expectedSize);
        log(line.level, line.message);
        finished();
    });
}

void ClipboardCloudUploader::fail(const std::shared_ptr<Upload>& upload, const AppError& error)
{
    // The item in the same line: a text by its length, a file by its name.
    const QString line = upload->isText ? QStringLiteral("剪贴板文本云上传失败") + upload->label + QStringLiteral("：")
                                        : QStringLiteral("剪贴板文件云上传失败：")
                                              + (upload->label.isEmpty() ? QString() : upload->label + QStringLiteral("："));
    log(AppLogger::Error, line + error.description);
    finish(upload, false);
}

void ClipboardCloudUploader::finish(const std::shared_ptr<Upload>& upload, bool succeeded)
{
    upload->file.reset();
    if (!upload->textPath.isEmpty()) {
        deps_.store->release(std::exchange(upload->textPath, QString()));
    }
    if (upload->done) {
        // Never before the call returns: a caller may still be setting up when a refusal comes.
        MainThread::post([done = std::move(upload->done), succeeded] { done(succeeded); });
        upload->done = nullptr;
    }
    if (leaveSlot(upload)) {
        startWaiting();
    }
}

} // namespace tn
