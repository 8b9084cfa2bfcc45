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
#include "lan/mime_types.h"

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
    bool isText = false;
    bool started = false;
    qint64 queuedAtMs = 0;
    Done done;
};

ClipboardCloudUploader::ClipboardCloudUploader(Dependencies dependencies, ClipboardCloudUploaderConfig config, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
    , config_(config)
{
}

ClipboardCloudUploader::~ClipboardCloudUploader() = default;

void ClipboardCloudUploader::uploadClipboardText(const QString& text, Done done)
{
    auto upload = std::make_shared<Upload>();
    upload->isText = true;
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
        if (!self) {
            return;
        }
        const std::optional<QByteArray> bytes = encodeUtf8Strict(text);
        if (!bytes) {
            log(AppLogger::Warn, QStringLiteral("剪贴板文本编码失败"));
            self->finish(upload, false);
            return;
        }
        auto written = self->deps_.store->writeCaptureFile(QStringLiteral("txt"), *bytes, self->deps_.names);
        if (!written.ok()) {
            self->fail(upload, written.error());
            return;
        }
        upload->textPath = written.value();
        log(AppLogger::Info, QStringLiteral("剪贴板文本已写入临时 txt：") + QFileInfo(upload->textPath).fileName());
        auto opened = OpenedFile::open(upload->textPath, OpenedFile::Links::Refuse);
        if (!opened.ok()) {
            self->fail(upload, opened.error());
            return;
        }
        upload->file = std::move(opened).value();
        self->enqueue(upload);
    });
}

void ClipboardCloudUploader::uploadClipboardFile(const FileHandle& file, Done done)
{
    auto upload = std::make_shared<Upload>();
    upload->file = file;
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

qint64 ClipboardCloudUploader::now() const
{
    return deps_.nowMs ? deps_.nowMs() : monotonicMs();
}

void ClipboardCloudUploader::enqueue(std::shared_ptr<Upload> upload)
{
    upload->queuedAtMs = now();
    queue_.push_back(std::move(upload));
    startWaiting();
}

void ClipboardCloudUploader::failStaleWaiting(const AppError& error)
{
    const qint64 oldest = now() - config_.silentServiceGrace.count();
    std::vector<std::shared_ptr<Upload>> stale;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->queuedAtMs < oldest) {
            stale.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    if (stale.empty()) {
        return;
    }
    log(AppLogger::Warn, QStringLiteral("云服务无应答，%1 个排队中的上传不再等待").arg(stale.size()));
    for (const auto& upload : stale) {
        fail(upload, error);
    }
}

void ClipboardCloudUploader::startWaiting()
{
    // An upload that ends at once starts the next from here, not from a deeper call.
    if (starting_) {
        return;
    }
    starting_ = true;
    while (inFlight_ < std::max(1, config_.maxUploadsInFlight) && !queue_.empty()) {
        std::shared_ptr<Upload> upload = std::move(queue_.front());
        queue_.pop_front();
        upload->started = true;
        ++inFlight_;
        uploadProper(std::move(upload));
    }
    starting_ = false;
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
    deps_.fileTools->multipartUpload(
        upload->file, name, QString(), mime, QString::fromLatin1(Scene), PartSize, ParallelParts,
        ExpirySeconds, LinkValidityMinutes, nullptr, [self, upload, name, mime, bytes](Result<MultipartUploadResult> result) {
                              if (!self) {
                                  return;
                              }
                              if (!result.ok()) {
                                  if (isSilentTimeout(result.error())) {
                                      // Before this one's place goes to the next in the queue.
                                      self->failStaleWaiting(result.error());
                                  }
                                  self->fail(upload, result.error());
                                  return;
                              }
                              const MultipartUploadResult uploaded = result.value();
                              log(AppLogger::Info, QStringLiteral("剪贴板文件云上传完成：key=%1 url=%2")
                                                       .arg(uploaded.key, Redaction::urlWithoutQuery(QUrl(uploaded.downloadURL))));
                              self->verifyUploadedObject(uploaded.downloadURL, bytes, [self, upload, uploaded, name, mime, bytes] {
                                  if (!self) {
                                      return;
                                  }
                                  ws_hub::ClipboardFile item;
                                  item.set_url(uploaded.downloadURL.toStdString());
                                  item.set_name(name.toStdString());
                                  item.set_size_bytes(bytes);
                                  item.set_mime_type(mime.toStdString());
                                  const bool announced = self->deps_.announce({item});
                                  if (!announced) {
                                      log(AppLogger::Warn, QStringLiteral("剪贴板文件已上传，但未能通知手机：") + name);
                                  }
                                  self->finish(upload, announced);
                              });
                          });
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
    log(AppLogger::Error, (upload->isText ? QStringLiteral("剪贴板文本云上传失败：") : QStringLiteral("剪贴板文件云上传失败："))
                              + error.description);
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
    if (std::exchange(upload->started, false)) {
        --inFlight_;
        startWaiting();
    }
}

} // namespace tn
