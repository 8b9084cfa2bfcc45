#include "capture/clipboard/clipboard_cloud_uploader.h"

#include "account/redaction.h"
#include "capture/clipboard/object_head_check.h"
#include "capture/log_categories.h"
#include "capture/private_temp_store.h"
#include "capture/text_limits.h"
#include "cloud/file_tools.h"
#include "core/app_logger.h"
#include "core/main_thread.h"
#include "lan/mime_types.h"
#include "net/system_proxy.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cerrno>
#include <sys/stat.h>

namespace tn {

namespace {

void log(int level, const QString& message)
{
    AppLogger::log(level, LogCategory::ClipboardCloud, message);
}

// The file's size from its attributes; the error when they cannot be read.
Result<qint64> fileByteSize(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return AppError::fromErrno(errno, path);
    }
    return static_cast<qint64>(st.st_size);
}

} // namespace

struct ClipboardCloudUploader::Upload {
    QString path;
    bool isText = false; // the uploader wrote the file and deletes it at the end
    Done done;
};

ClipboardCloudUploader::ClipboardCloudUploader(Dependencies dependencies, ClipboardCloudUploaderConfig config, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
    , config_(config)
    , network_(new QNetworkAccessManager(this))
{
    network_->setProxyFactory(new SystemProxyFactory);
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
        upload->path = written.value();
        log(AppLogger::Info, QStringLiteral("剪贴板文本已写入临时 txt：") + QFileInfo(upload->path).fileName());
        self->uploadProper(upload);
    });
}

void ClipboardCloudUploader::uploadClipboardFile(const QString& path, Done done)
{
    auto upload = std::make_shared<Upload>();
    upload->path = path;
    upload->done = std::move(done);
    if (!deps_.isLoggedIn()) {
        log(AppLogger::Info, QStringLiteral("剪贴板文件云上传：未登录，跳过"));
        finish(upload, false);
        return;
    }
    QPointer<ClipboardCloudUploader> self(this);
    MainThread::post([self, upload] {
        if (self) {
            self->uploadProper(upload);
        }
    });
}

void ClipboardCloudUploader::uploadProper(std::shared_ptr<Upload> upload)
{
    const QString name = QFileInfo(upload->path).fileName();
    const QString mime = mimeTypeForFileExtension(upload->path);
    const Result<qint64> size = fileByteSize(upload->path);
    if (!size.ok()) {
        fail(upload, size.error());
        return;
    }
    log(AppLogger::Info, QStringLiteral("开始云上传剪贴板文件：%1 size=%2 mime=%3").arg(name).arg(*size).arg(mime));
    QPointer<ClipboardCloudUploader> self(this);
    const qint64 bytes = *size;
    deps_.fileTools->multipartUpload(
        QUrl::fromLocalFile(upload->path), name, QString(), mime, QString::fromLatin1(Scene), PartSize, ParallelParts,
        ExpirySeconds, LinkValidityMinutes, nullptr, [self, upload, name, mime, bytes](Result<MultipartUploadResult> result) {
                              if (!self) {
                                  return;
                              }
                              if (!result.ok()) {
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
    QNetworkReply* reply = network_->head(request);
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
    if (upload->isText && !upload->path.isEmpty()) {
        deps_.store->release(upload->path);
    }
    if (!upload->done) {
        return;
    }
    // Never before the call returns: a caller may still be setting up when a refusal comes.
    MainThread::post([done = std::move(upload->done), succeeded] { done(succeeded); });
}

} // namespace tn
