/*
 * Runs multipart uploads. Each call creates a MultipartUploadJob as a child of FileTools: it asks
 * the service for an upload id and presigned part URLs, slices the file to match, and PUTs the
 * slices through a bounded window of RawHttpPut requests. It then completes the upload and derives
 * a download URL, or aborts the upload on any failure. FileTools holds what the jobs reach through
 * their owner: the lazily made service client and link makers, and the provider last detected from
 * a part URL, which later uploads inherit. A job reports once and then deletes itself.
 */
#include "cloud/file_tools.h"

#include "account/json_decoding.h"
#include "account/log_categories.h"
#include "account/service_api.h"
#include "cloud/cloud_storage_settings.h"
#include "cloud/storage_url_text.h"
#include "core/app_logger.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "net/network_monitor.h"
#include "net/system_proxy.h"

#include <QHash>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace tn {

namespace {

// The UTF-8 reading of a part answer's body; "<non-utf8>" when it is not UTF-8.
QString partBodyText(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    // The decoder's error flag decides, so a body with any invalid byte is logged only as the
    // marker, never partly decoded.
    return decoder.hasError() ? QStringLiteral("<non-utf8>") : text;
}

// A URL for a log line: no query, cut to `length` characters, then "...".
QString logUrl(const QString& url, int length)
{
    // The query is redacted before the cut, so the length limit can never leave part of a query
    // visible.
    return StorageUrlText::redactedUrl(url).left(length) + QStringLiteral("...");
}

QString storedUserId()
{
    // The stored id may be a string or a JSON number; a number such as 12345.0 becomes "12345"
    // through toInteger. Any other type, or no value, gives an empty id.
    const auto value = SettingsStore::shared().object(Settings::UserID.key());
    if (!value) {
        return {};
    }
    if (value->isString()) {
        return value->toString();
    }
    if (value->isDouble()) {
        return QString::number(value->toInteger());
    }
    return {};
}

} // namespace

// One upload from its size check to its result: the state of the sliding window of part PUTs lives here.
class MultipartUploadJob : public QObject {
    Q_OBJECT
public:
    struct Args {
        FileHandle file;
        QString filename;
        QString prefix;
        std::optional<QString> contentType;
        QString scene;
        // The size the caller asks for; the init answer's size wins when it is at least 1.
        qint64 partSize = 0;
        int concurrency = 1;
        int expireSeconds = 0;
        // Used only when the first part URL gives no download URL and a signed link must be made.
        int linkExpiryMinutes = 0;
        FileTools::Progress progress;
    };

    MultipartUploadJob(FileTools* owner, Args args, FileTools::Completion completion)
        : QObject(owner)
        , owner_(owner)
        , args_(std::move(args))
        , completion_(std::move(completion))
    {
    }

    void start();

private:
    struct Slice {
        qint64 offset = 0;
        qint64 size = 0;
    };

    void onInit(Result<QByteArray> answer);
    void launch();
    void startPart(qsizetype index);
    void onPartDone(qsizetype index, const QString& sentUrl, const RawHttpPut::Response& response);
    void partFailed(AppError error);
    void complete();
    void failAfterInit(AppError error);
    // Runs the completion once; the job stays until finish().
    void report(Result<MultipartUploadResult> result);
    void finish(Result<MultipartUploadResult> result);
    // The callback, run only while this job lives.
    template <typename F>
    auto guarded(F f)
    {
        return [self = QPointer<MultipartUploadJob>(this), f = std::move(f)](auto&&... args) {
            if (self) {
                f(std::forward<decltype(args)>(args)...);
            }
        };
    }

    FileTools* owner_;
    Args args_;
    FileTools::Completion completion_;
    // The file size read in start(); slicing and progress are measured against it.
    qint64 size_ = 0;
    MultipartInitResponse init_;
    FileTools::StorageProvider provider_ = FileTools::StorageProvider::oss;
    QList<Slice> slices_;
    // The most part PUTs running at once, fixed in onInit.
    int window_ = 1;
    // Index of the next part to start; parts start in ascending order.
    qsizetype next_ = 0;
    // Running PUTs by part index; its size is what the window compares against.
    QHash<qsizetype, RawHttpPut*> inFlight_;
    // Part numbers with ETags in arrival order; complete() sorts them.
    QList<CompletedPart> completed_;
    std::optional<FileTools::ProgressTracker> tracker_;
    // Once set, no part starts and late part results are dropped.
    bool failed_ = false;
};

void MultipartUploadJob::start()
{
    // The size; nothing is sent for an empty file.
    if (!args_.file || args_.file->size() <= 0) {
        // Before init, finish() is enough: there is no uploadId to abort yet.
        finish(FileTools::error(-10, QStringLiteral("文件为空或无法读取大小")));
        return;
    }
    size_ = args_.file->size();

    // Texts are joined, not put through arg(): a "%1" in a file name must stay as it is.
    logInfo(LogCategory::FileTools, QStringLiteral("multipart init  filename=") + args_.filename + QStringLiteral(" total=")
                           + QString::number(size_) + QStringLiteral(" part=") + QString::number(args_.partSize)
                           + QStringLiteral(" scene=") + args_.scene + QStringLiteral(" prefix=") + args_.prefix
                           + QStringLiteral(" contentType=")
                           + (args_.contentType ? *args_.contentType : QStringLiteral("<nil>")));
    // Runs from the queued call in multipartUpload, so the caller already holds the job handle and
    // can cancel before this request answers.
    owner_->service().requestData(ServiceAPI::multipartInit(args_.scene, args_.prefix, args_.filename, args_.contentType,
                                                            size_, args_.partSize, args_.expireSeconds),
                                  guarded([this](Result<QByteArray> answer) { onInit(std::move(answer)); }));
}

void MultipartUploadJob::onInit(Result<QByteArray> answer)
{
    if (!answer) {
        finish(answer.error());
        return;
    }
    // The answer lists presigned URLs (write access to the object): logs see them without query.
    const QString bodyText = StorageUrlText::redactUrlQueries(ServiceClient::bodyText(answer.value()));
    const auto decoded = decodeResponse<MultipartInitResponse>(answer.value());
    // This failure does not abort, because the answer gave no usable upload to abort.
    if (!decoded || decoded->uploadId.isEmpty() || decoded->parts.isEmpty()) {
        logError(LogCategory::FileTools, QStringLiteral("multipartInit 解析失败：body=") + bodyText);
        finish(AppError::make(QStringLiteral("QRCodeService"), -1,
                              QStringLiteral("multipartInit 返回缺少 uploadId 或 parts，body=") + bodyText));
        return;
    }
    init_ = *decoded;
    const QString firstUrl = init_.parts.first().uploadUrl;
    logInfo(LogCategory::FileTools, QStringLiteral("multipartInit 成功：key=") + init_.key + QStringLiteral(" uploadId=") + init_.uploadId
                           + QStringLiteral(" partSize=") + QString::number(init_.partSize) + QStringLiteral(" parts=")
                           + QString::number(init_.parts.size()) + QStringLiteral(" url=")
                           + StorageUrlText::redactedUrl(firstUrl));

    // The server's part size wins when it is at least 1: answered 0 with 5 MiB requested gives 5
    // MiB.
    const qint64 partSize = FileTools::effectivePartSize(init_.partSize, args_.partSize);

    // The provider; a recognised one carries over to later uploads.
    if (const auto detected = owner_->detectStorageProvider(firstUrl)) {
        owner_->provider_ = *detected;
        logInfo(LogCategory::FileTools, QStringLiteral("multipart 检测到存储提供方：") + FileTools::providerDisplayName(*detected)
                               + QStringLiteral(" url=") + logUrl(firstUrl, 80));
    } else {
        logWarn(LogCategory::FileTools, QStringLiteral("无法从预签名 URL 推断存储提供方，回退到当前 provider=")
                               + FileTools::providerCaseName(owner_->provider_));
    }
    // The job keeps its own copy, so a later upload that changes the owner's provider does not
    // change which signer makes this job's download link.
    provider_ = owner_->provider_;

    // Slices, the server's count winning, and their offsets.
    const qsizetype partCount = init_.parts.size();
    const qint64 fileSlices = FileTools::sliceCount(size_, partSize);
    if (fileSlices != partCount) {
        logWarn(LogCategory::FileTools, QStringLiteral("multipart 切片数(%1) 与服务端 parts(%2) 不一致，按服务端为准").arg(fileSlices).arg(partCount));
    }
    // At most partCount sizes, never more than the file's slices. Fewer than partCount means the
    // server expects parts the file cannot fill.
    const QList<qint64> sizes = FileTools::makePartSizes(size_, partSize, partCount);
    if (sizes.size() < partCount) {
        // Parts past the end of the file would have no bytes to send.
        failAfterInit(FileTools::error(-13, QStringLiteral("服务端分片数多于文件切片数 parts=%1 slices=%2")
                                                .arg(partCount)
                                                .arg(sizes.size())));
        return;
    }
    qint64 offset = 0;
    // Offsets are running sums, so the slices are contiguous and together cover the whole file.
    for (const qint64 sliceSize : sizes) {
        slices_.append({offset, sliceSize});
        offset += sliceSize;
    }

    // The window of part PUTs.
    window_ = static_cast<int>(std::max<qsizetype>(1, std::min<qsizetype>(partCount, args_.concurrency)));
    tracker_.emplace(size_);
    launch();
}

void MultipartUploadJob::launch()
{
    // Fills free window slots in part order. It runs again after each success, so at most window_
    // PUTs are in flight, and nothing starts after a failure.
    while (!failed_ && inFlight_.size() < window_ && next_ < init_.parts.size()) {
        startPart(next_++);
    }
}

void MultipartUploadJob::startPart(qsizetype index)
{
    const PartUploadURL& part = init_.parts[index];
    // Normalised before parsing, so a '+' in a query value is sent as %2B.
    const QString url = FileTools::normalizePresignedURL(part.uploadUrl);
    const auto target = RawHttpTarget::parse(url.toUtf8());
    if (!target) {
        partFailed(target.error());
        return;
    }
    // Plain http passes only for a loopback host; any other http part fails the whole upload
    // through partFailed.
    if (!target->tls && !isLoopbackHost(target->host)) {
        // A part sent over plain http would expose the file on the way.
        partFailed(AppError::make(QStringLiteral("URL"), -1022, QStringLiteral("分片地址必须使用 https：") + logUrl(url, 80)));
        return;
    }
    // Each PUT is a QObject child of the job, so deleting the job also destroys the PUTs still
    // running.
    auto* put = new RawHttpPut(owner_->config_.partHttp, this);
    // Registered before it starts, so the window count includes it at once.
    inFlight_.insert(index, put);
    const Slice slice = slices_[index];
    put->start({url.toUtf8(), part.headers.value_or(RawHeaderList()), args_.file, slice.offset, slice.size},
               [this, index, url, put](const RawHttpPut::Response& response) {
                   // Deferred, so the PUT is not destroyed while its own callback may still be
                   // running.
                   put->deleteLater();
                   onPartDone(index, url, response);
               });
}

void MultipartUploadJob::onPartDone(qsizetype index, const QString& sentUrl, const RawHttpPut::Response& response)
{
    // Removed first, so a result arriving after a failure still leaves the map and is then
    // dropped.
    inFlight_.remove(index);
    if (failed_) {
        return;
    }
    const PartUploadURL& part = init_.parts[index];
    const Slice slice = slices_[index];
    // Checked before the status: a slice the file could not supply in full is a local failure,
    // whatever the server answered.
    if (response.shortRead) {
        partFailed(FileTools::error(-11, QStringLiteral("分片读取大小不符 part=%1 expected=%2 got=%3")
                                             .arg(part.partNumber)
                                             .arg(slice.size)
                                             .arg(response.bytesRead)));
        return;
    }
    if (response.error) {
        partFailed(*response.error);
        return;
    }
    if (response.status < 200 || response.status > 299) {
        const QString body = partBodyText(response.body);
        const QString description = QStringLiteral("分片 PUT 失败 part=") + QString::number(part.partNumber)
                                    + QStringLiteral(" status=") + QString::number(response.status)
                                    + QStringLiteral(" body=") + body;
        logError(LogCategory::FileTools, description + QStringLiteral(" url=") + logUrl(sentUrl, 120));
        partFailed(FileTools::error(response.status, description));
        return;
    }
    logInfo(LogCategory::FileTools, QStringLiteral("分片 PUT 结果 part=") + QString::number(part.partNumber) + QStringLiteral(" status=")
                           + QString::number(response.status) + QStringLiteral(" url=") + logUrl(sentUrl, 80));
    // The ETag header with its surrounding quotes stripped, or the part id from init when the
    // header is missing or empty.
    const QString etag = FileTools::resolvePartETag(response.header("ETag"), part.partId);
    if (etag.isEmpty()) {
        partFailed(FileTools::error(-12, QStringLiteral("分片 PUT 成功但拿不到 ETag/partId  part=%1").arg(part.partNumber)));
        return;
    }
    completed_.append({part.partNumber, etag});
    if (args_.progress) {
        // Progress counts only finished parts, so it moves in slice-sized steps: 3 of 4 equal
        // parts reports 0.75.
        const auto [done, total] = tracker_->add(slice.size);
        args_.progress(total < 1 ? 0.0 : static_cast<double>(done) / static_cast<double>(total));
    }
    // Completion is decided by count; each index starts once, so every part is in completed_ when
    // the counts meet.
    if (completed_.size() == init_.parts.size()) {
        complete();
        return;
    }
    launch();
}

void MultipartUploadJob::partFailed(AppError error)
{
    if (failed_) {
        return;
    }
    // Set first, so late part results are ignored and launch starts nothing more.
    failed_ = true;
    // The parts still running end here, before the service hears of the abort.
    for (RawHttpPut* put : std::as_const(inFlight_)) {
        put->abort();
        put->deleteLater();
    }
    inFlight_.clear();
    failAfterInit(std::move(error));
}

void MultipartUploadJob::complete()
{
    // Complete, parts in ascending order.
    QList<CompletedPart> parts = completed_;
    // Parts finish out of order in the window, and they must be listed by part number; the stable
    // sort keeps arrival order for equal numbers.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const CompletedPart& a, const CompletedPart& b) { return a.partNumber < b.partNumber; });
    logInfo(LogCategory::FileTools, QStringLiteral("multipart complete  parts=") + QString::number(parts.size())
                           + QStringLiteral(" key=") + init_.key + QStringLiteral(" uploadId=") + init_.uploadId);
    owner_->service().multipartComplete(init_.key, init_.uploadId, parts, guarded([this](Result<MultipartCompleteResponse> answer) {
        if (!answer) {
            failAfterInit(answer.error());
            return;
        }
        // The download URL: the first part's URL without its query, or a signed link when that is empty.
        QString downloadURL = FileTools::downloadURLFromPartURL(init_.parts.first().uploadUrl);
        if (downloadURL.isEmpty()) {
            // Signed for the provider seen at init, valid for linkExpiryMinutes.
            auto link = owner_->makeDownloadURL(init_.key, provider_, args_.linkExpiryMinutes);
            if (!link) {
                failAfterInit(link.error());
                return;
            }
            downloadURL = link.value();
        }
        logInfo(LogCategory::FileTools, QStringLiteral("multipart upload 完成  key=") + init_.key + QStringLiteral("  etag=")
                               + answer->etag + QStringLiteral(" downloadURL=") + StorageUrlText::redactedUrl(downloadURL));
        finish(MultipartUploadResult{init_.key, answer->etag, downloadURL});
    }));
}

void MultipartUploadJob::failAfterInit(AppError error)
{
    // Set here too, for failures in the complete step or before any PUT has started.
    failed_ = true;
    logWarn(LogCategory::FileTools, QStringLiteral("multipart upload 失败，触发 abort  key=") + init_.key + QStringLiteral(" reason=")
                           + error.description);
    // The abort's callback finishes the job. Its report does nothing when the error was already
    // reported below.
    owner_->service().multipartAbort(init_.key, init_.uploadId, guarded([this, error](Result<void> aborted) {
        if (!aborted) {
            logWarn(LogCategory::FileTools, QStringLiteral("multipart abort 失败：") + aborted.error().description);
        }
        finish(error);
    }));
    // A request that got no answer at all may be one of a silent network or service, where the abort
    // would wait a whole time-out too: the failure is reported now, and the abort's outcome only logged.
    // So with a request whose local address a network change took away, or that found no route: the abort
    // may wait for the network to come back (or, on a connection kept from before, for its time-out).
    if ((error.domain == QLatin1String("HTTPClient") && error.code == -1001) || NetworkMonitor::isLocalAddressGone(error)
        || NetworkMonitor::isNetworkUnreachable(error)) {
        report(error);
    }
}

void MultipartUploadJob::report(Result<MultipartUploadResult> result)
{
    // Drops the job's reference to the file as soon as a result is reported, even while the job
    // waits for the abort.
    args_.file.reset();
    // Moving the completion out and nulling it makes every later report a no-op, so the caller
    // hears exactly one result.
    if (auto completion = std::move(completion_)) {
        completion_ = nullptr;
        completion(std::move(result));
    }
}

void MultipartUploadJob::finish(Result<MultipartUploadResult> result)
{
    report(std::move(result));
    // deleteLater, so the job is not destroyed inside one of its own callbacks.
    deleteLater();
}

// ---- FileTools ----

FileTools& FileTools::shared()
{
    // Created once, with no parent, and never destroyed.
    static FileTools* instance = new FileTools();
    return *instance;
}

FileTools::FileTools(Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , userId_(storedUserId())
{
    // Only empty or unset entries take the settings-backed defaults, so a caller-supplied config
    // overrides any of them.
    if (config_.ossDomain.isEmpty()) {
        config_.ossDomain = CloudStorageSettings::ossDomain();
    }
    if (config_.blobHostSuffix.isEmpty()) {
        config_.blobHostSuffix = CloudStorageSettings::blobHostSuffix();
    }
    if (!config_.ossConfig) {
        config_.ossConfig = &CloudStorageSettings::ossConfig;
    }
    if (!config_.blobConfig) {
        config_.blobConfig = &CloudStorageSettings::blobConfig;
    }
    if (!config_.clock) {
        config_.clock = &QDateTime::currentDateTimeUtc;
    }
}

FileTools::~FileTools() = default;

QPointer<QObject> FileTools::multipartUpload(const FileHandle& file, const QString& filename, const QString& prefix,
                                             const std::optional<QString>& contentType, const QString& scene,
                                             qint64 partSize, int concurrency, int expireSeconds,
                                             int linkExpiryMinutes, Progress progress, Completion completion)
{
    MultipartUploadJob::Args args{file, filename, prefix, contentType, scene, partSize, concurrency,
                                  expireSeconds, linkExpiryMinutes, std::move(progress)};
    auto* job = new MultipartUploadJob(this, std::move(args), std::move(completion));
    // Queued, so start runs on a later event-loop turn: the handle is returned before any callback
    // fires, and a job cancelled at once never starts.
    QMetaObject::invokeMethod(job, [job] { job->start(); }, Qt::QueuedConnection);
    return job;
}

void FileTools::cancelUpload(const QPointer<QObject>& upload)
{
    // Every callback of the job is guarded by its life, and its part PUTs are its children.
    if (upload && upload->parent() == this) {
        delete upload.data();
    }
}

ServiceClient& FileTools::service()
{
    if (!service_) {
        const auto& makeConfig = config_.serviceConfig;
        // Made on first use and parented to FileTools; serviceConfig, when given, supplies its
        // configuration.
        service_ = new ServiceClient(makeConfig ? makeConfig() : ServiceClient::defaultConfig(), this);
    }
    return *service_;
}

OSSService& FileTools::oss()
{
    if (!oss_) {
        // Built from the configuration on first use and kept, so later settings changes do not
        // reach an existing signer.
        oss_ = std::make_unique<OSSService>(config_.ossConfig());
    }
    return *oss_;
}

AzureBlobService& FileTools::azure()
{
    if (!azure_) {
        azure_ = std::make_unique<AzureBlobService>(config_.blobConfig(), config_.clock);
    }
    return *azure_;
}

AppError FileTools::error(int code, const QString& description)
{
    return AppError::make(QStringLiteral("FileTools"), code, description);
}

QString FileTools::providerCaseName(StorageProvider provider)
{
    return provider == StorageProvider::azure ? QStringLiteral("azure") : QStringLiteral("oss");
}

QString FileTools::providerDisplayName(StorageProvider provider)
{
    return provider == StorageProvider::azure ? QStringLiteral("Azure") : QStringLiteral("OSS");
}

std::optional<FileTools::StorageProvider> FileTools::detectStorageProvider(const QString& url) const
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString host = parsed.host().toLower();
    if (!parsed.isValid() || host.isEmpty()) {
        return std::nullopt;
    }
    // The host is compared lower-case and matches when the suffix appears anywhere in it:
    // "acct.blob.core.windows.net" is azure. Azure is checked before OSS.
    if (!config_.blobHostSuffix.isEmpty() && host.contains(config_.blobHostSuffix.toLower())) {
        return StorageProvider::azure;
    }
    if (!config_.ossDomain.isEmpty() && host.contains(config_.ossDomain.toLower())) {
        return StorageProvider::oss;
    }
    return std::nullopt;
}

qint64 FileTools::effectivePartSize(qint64 answered, qint64 requested)
{
    // An answered value below 1 means the server gave none.
    return answered >= 1 ? answered : requested;
}

qint64 FileTools::sliceCount(qint64 total, qint64 partSize)
{
    if (total <= 0 || partSize <= 0) {
        return 0;
    }
    // Ceiling division: a total of 25 with parts of 10 gives 3. Zero or negative inputs give 0.
    return total / partSize + (total % partSize != 0 ? 1 : 0);
}

QList<qint64> FileTools::makePartSizes(qint64 total, qint64 partSize, qsizetype partCount)
{
    const qint64 count = std::min<qint64>(sliceCount(total, partSize), std::max<qsizetype>(partCount, 0));
    QList<qint64> sizes;
    sizes.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        // Every size but the last is partSize, and the last takes the rest. With total 25 and
        // partSize 10, three slices give 10, 10, 5; capped at a partCount of 2 they give 10, 15,
        // so the last part carries all remaining bytes.
        sizes.append(i + 1 < count ? partSize : total - i * partSize);
    }
    return sizes;
}

QString FileTools::normalizePresignedURL(const QString& url)
{
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return url;
    }
    QString query = url.mid(question + 1);
    QString fragment;
    // The fragment is set aside so it is not rewritten, and it is appended unchanged.
    if (const qsizetype hash = query.indexOf(QLatin1Char('#')); hash >= 0) {
        fragment = query.mid(hash);
        query.truncate(hash);
    }
    if (query.isEmpty()) {
        return url;
    }
    QStringList items = query.split(QLatin1Char('&'));
    for (QString& item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            // Only a '+' inside a value is encoded, because storage reads a bare '+' as a space;
            // names, '=' and existing escapes stay. "sig=a+b" becomes "sig=a%2Bb".
            item = item.left(eq + 1) + item.mid(eq + 1).replace(QLatin1Char('+'), QLatin1String("%2B"));
        }
    }
    return url.left(question + 1) + items.join(QLatin1Char('&')) + fragment;
}

QString FileTools::resolvePartETag(const std::optional<QByteArray>& etagHeader, const std::optional<QString>& partId)
{
    QString etag = QString::fromUtf8(etagHeader.value_or(QByteArray()));
    qsizetype start = 0;
    qsizetype end = etag.size();
    // Any number of quotes is stripped from each end: "\"abc\"" gives abc.
    while (start < end && etag[start] == QLatin1Char('"')) {
        ++start;
    }
    while (end > start && etag[end - 1] == QLatin1Char('"')) {
        --end;
    }
    etag = etag.mid(start, end - start);
    if (!etag.isEmpty()) {
        return etag;
    }
    // An empty result falls back to the part id, then to an empty string, which onPartDone treats
    // as a failure.
    return partId.value_or(QString());
}

QString FileTools::downloadURLFromPartURL(const QString& partURL)
{
    qsizetype start = 0;
    // Leading '?' characters are skipped, then everything from the next '?' is dropped. A URL with
    // no '?' comes back whole, and an all-'?' string gives empty.
    while (start < partURL.size() && partURL[start] == QLatin1Char('?')) {
        ++start;
    }
    const qsizetype end = partURL.indexOf(QLatin1Char('?'), start);
    return partURL.mid(start, end < 0 ? -1 : end - start);
}

Result<QString> FileTools::makeDownloadURL(const QString& key, StorageProvider provider, int minutes)
{
    if (provider == StorageProvider::azure) {
        return azure().makeReadOnlySASURL(key, minutes);
    }
    // OSS links take an absolute expiry from the clock; minutes are widened to qint64 before
    // multiplying.
    return oss().presignedURL(key, config_.clock().addSecs(static_cast<qint64>(minutes) * 60));
}

} // namespace tn

#include "file_tools.moc"
