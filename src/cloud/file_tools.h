#pragma once

#include "account/api_models.h"
#include "account/service_client.h"
#include "cloud/azure_blob_service.h"
#include "cloud/multipart_models.h"
#include "cloud/oss_service.h"
#include "core/app_error.h"
#include "core/opened_file.h"
#include "net/raw_http_put.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tn {

struct FileToolsConfig {
    // The configuration of the one service client that every upload's calls go through, made on first
    // use. Empty: ServiceClient::defaultConfig().
    std::function<ServiceClient::Config()> serviceConfig;
    // The part PUTs: 60 s without progress ends a part.
    RawHttpPutConfig partHttp;
    // What marks a part URL's host as OSS or Azure. Empty: from the settings.
    QString ossDomain;
    QString blobHostSuffix;
    // The link makers' configurations, read when a signed link is first needed. Empty: from the settings.
    std::function<OSSConfig()> ossConfig;
    std::function<BlobConfig()> blobConfig;
    std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc;
};

// Multipart upload of a local file to object storage through the service's presigned-part protocol:
// the service opens the upload and hands out one presigned URL per part; the parts are PUT straight to
// storage (never through the service client, so they carry no bearer token), at most `concurrency` at a
// time; the service then completes the upload, or aborts it once when anything fails after it was opened.
// Everything runs on the main thread; the part PUTs are asynchronous sockets. All uploads share one
// service client, and so one network access manager.
class FileTools : public QObject {
    Q_OBJECT
public:
    using Config = FileToolsConfig;

    enum class StorageProvider { oss, azure };
    enum class Env { dev, prod };

    // Bytes of the parts done so far, of the file's total.
    class ProgressTracker {
    public:
        explicit ProgressTracker(qint64 total) : total_(total) {}
        std::pair<qint64, qint64> add(qint64 bytes)
        {
            done_ += bytes;
            return {done_, total_};
        }

    private:
        qint64 done_ = 0;
        qint64 total_ = 0;
    };

    // Created on first use, with the settings' configuration; lives for the process.
    static FileTools& shared();

    explicit FileTools(Config config = {}, QObject* parent = nullptr);
    ~FileTools() override;

    using Completion = std::function<void(Result<MultipartUploadResult>)>;
    using Progress = std::function<void(double)>;

    // Uploads the open file, the size it had when it was opened, read through its handle (its name is never
    // opened). The completion runs once, on the main thread, never before this returns; after a failure
    // past the init it comes once the abort is answered, or, when the failure was a request without any
    // answer (a time-out, a local address gone, no route to the host), as soon as the abort is sent.
    // Errors: domain "FileTools" −10 (empty or unreadable size), −11 (a part read short), −12 (a part was
    // accepted without ETag or part id), −13 (the service lists more parts than the file has slices),
    // the HTTP status of a refused part (or −1); "QRCodeService" −1 for an init answer without upload id
    // or parts; and the service client's, the file system's, the connection's and the link makers'
    // errors as they come. `progress` is called on the main thread with the fraction done, once per part.
    // Returns the upload under way, for cancelUpload.
    QPointer<QObject> multipartUpload(const FileHandle& file, const QString& filename, const QString& prefix,
                                      const std::optional<QString>& contentType, const QString& scene,
                                      qint64 partSize, int concurrency, int expireSeconds, int linkExpiryMinutes,
                                      Progress progress, Completion completion);
    // Ends an upload under way without its completion: its part PUTs stop and its file is let go; answers
    // still to come are dropped. An upload the service opened is left to expire there.
    void cancelUpload(const QPointer<QObject>& upload);

    StorageProvider provider() const { return provider_; }
    Env env() const { return env_; }
    const QString& userId() const { return userId_; }
    const Config& config() const { return config_; }

    // The service client of every upload, made on first use; its network access manager serves the
    // cloud road's other requests too.
    ServiceClient& service();

    // The link makers, configured from the settings on first use.
    OSSService& oss();
    AzureBlobService& azure();

    // ---- The steps of an upload, public for their tests ----

    // The provider whose domain the URL's host contains (Azure's blob suffix first), or none.
    std::optional<StorageProvider> detectStorageProvider(const QString& url) const;
    // The answer's part size when it is 1 or more, else the requested one.
    static qint64 effectivePartSize(qint64 answered, qint64 requested);
    // How many slices of `partSize` the file makes (0 when either is 0 or less).
    static qint64 sliceCount(qint64 total, qint64 partSize);
    // The slice sizes for at most `partCount` listed parts: `partSize` each, the last one taking the
    // rest of the file, so the server's count wins when it is smaller. Computed, never listed beyond
    // `partCount`, so a tiny part size cannot build a huge list. Fewer sizes than `partCount` means the
    // service listed parts past the end of the file.
    static QList<qint64> makePartSizes(qint64 total, qint64 partSize, qsizetype partCount);
    // "+" → "%2B" in every query value (after the item's first "="); path, names, items without "=" and
    // the fragment are left as they are.
    static QString normalizePresignedURL(const QString& url);
    // The ETag header without surrounding double quotes; else the part id; else "" (a failure).
    static QString resolvePartETag(const std::optional<QByteArray>& etagHeader, const std::optional<QString>& partId);
    // The first part's URL cut before its query: leading "?"s skipped, then up to the next "?".
    static QString downloadURLFromPartURL(const QString& partURL);
    // A signed download link for the key: Azure's read-only SAS link, or an OSS presigned GET that
    // expires `minutes` from now.
    Result<QString> makeDownloadURL(const QString& key, StorageProvider provider, int minutes);

    static AppError error(int code, const QString& description); // domain "FileTools"
    static QString providerCaseName(StorageProvider provider);    // "oss", "azure"
    static QString providerDisplayName(StorageProvider provider); // "OSS", "Azure"

private:
    friend class MultipartUploadJob;

    Config config_;
    StorageProvider provider_ = StorageProvider::oss;
    Env env_ = Env::dev;
    QString userId_;
    ServiceClient* service_ = nullptr;
    std::unique_ptr<OSSService> oss_;
    std::unique_ptr<AzureBlobService> azure_;
};

} // namespace tn
