#include "documents/document_text_extractor.h"

#include "core/app_logger.h"
#include "core/ids.h"
#include "core/serial_queue.h"
#include "core/shutdown_list.h"
#include "documents/document_kind.h"
#include "documents/log_categories.h"
#include "platform/linux/child_process_limits.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace tn {

namespace {

const QString kDomain = QStringLiteral("DocumentTextExtractor");

AppError cancelledError()
{
    return AppError::make(kDomain, 1, QStringLiteral("extraction abandoned"));
}

QString seconds(qint64 startMs)
{
    return QString::number(static_cast<double>(monotonicMs() - startMs) / 1000.0, 'f', 3);
}

QString signalName(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation) : QString::number(signal);
}

// The errors a worker may answer with. Whether a document is of a kind the extractor reads is decided
// here, by its extension, and a time-out only by the extractor's own clock: a worker claiming either has
// gone wrong.
bool isWorkerError(const AppError& error)
{
    const auto extraction = ExtractionError::from(error);
    return !extraction || extraction->kind() == ExtractionError::InvalidPDF
        || extraction->kind() == ExtractionError::ZipExtractionFailed;
}

} // namespace

// The workers and the documents waiting for one. Lives on the extractor's thread; every member runs there.
// A worker serves one document at a time and waits for the next one meanwhile; one killed at a time-out
// is replaced by a new one.
class DocumentTextExtractor::Pool : public QObject {
public:
    explicit Pool(const DocumentExtractorConfig& config);
    ~Pool() override;

    struct Job {
        QString path;
        Completion completion;
        qint64 startMs = 0;
    };
    void enqueue(const std::shared_ptr<Job>& job);
    // Set as the extractor shuts down: documents handed over before are answered as abandoned, unread.
    std::atomic<bool> closing{false};

private:
    struct Worker {
        ~Worker() { delete process; } // the timers are its children
        QProcess* process = nullptr;
        QTimer* deadline = nullptr;
        QTimer* grace = nullptr;
        std::shared_ptr<Job> job; // none while it waits for a document
        QString folder;
        QByteArray answer;
        QByteArray errors;         // its standard error, up to the cap
        qint64 errorsDropped = 0;  // and how much more came
        bool ended = false;    // the process has ended or never started
        bool retiring = false; // no longer needed, being ended
        bool timedOut = false;
        QString failure; // why the extractor ended it, if it did
    };

    static bool isIdle(const Worker& worker)
    {
        return !worker.job && !worker.ended && !worker.retiring && !worker.timedOut && worker.failure.isEmpty();
    }
    int busyCount() const;
    void dispatch();
    Worker* spawn();
    void assign(Worker* worker, const std::shared_ptr<Job>& job, const QString& folder);
    void readAnswer(Worker* worker);
    void readErrors(Worker* worker);
    // What a worker that has ended leaves to be said: its standard error, and an end of its own that was
    // not clean (`expected`: the extractor ended it, or its document's failure has said why).
    void reportEnd(Worker* worker, int exitCode, QProcess::ExitStatus status, bool expected);
    void report(const QString& line);
    void ended(Worker* worker, int exitCode, QProcess::ExitStatus status);
    void failedToStart(Worker* worker);
    void deadlinePassed(Worker* worker);
    void fail(Worker* worker, const QString& why);
    void retire(Worker* worker);
    static void endWorker(Worker* worker);
    static void killGroup(Worker* worker);
    Result<QString> endedOutcome(Worker* worker, int exitCode, QProcess::ExitStatus status);
    Result<QString> answeredOutcome(Worker* worker, const QByteArray& frame);
    Result<QString> failed(Worker* worker, const QString& why);
    void finishJob(Worker* worker, Result<QString> result);
    void release(Worker* worker);

    const DocumentExtractorConfig config_;
    const QString workerPath_;
    std::deque<std::shared_ptr<Job>> waiting_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // Workers that have ended, kept until the signal that ended them has returned.
    std::vector<std::unique_ptr<Worker>> released_;
    QTimer idle_;
    // Folders are removed off this thread, so that the next document need not wait for it.
    SerialQueue cleanup_{"tarnovelle.documentExtractor.cleanup"};
};

DocumentTextExtractor::Pool::Pool(const DocumentExtractorConfig& config)
    : config_(config)
    , workerPath_(config.workerPath.isEmpty() ? defaultWorkerPath() : config.workerPath)
    , idle_(this)
{
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] {
        for (const auto& worker : workers_) {
            if (isIdle(*worker)) {
                retire(worker.get());
            }
        }
    });
}

DocumentTextExtractor::Pool::~Pool()
{
    // Ends every worker before the extractor goes: none outlives it, and no folder stays behind. Idle
    // ones are let go (they end as their standard input closes), busy ones are killed.
    for (const auto& worker : workers_) {
        QObject::disconnect(worker->process, nullptr, this, nullptr);
        worker->deadline->stop();
        worker->grace->stop();
        if (worker->job) {
            endWorker(worker.get());
        } else {
            worker->process->closeWriteChannel();
        }
    }
    for (const auto& worker : workers_) {
        if (worker->ended) {
            continue;
        }
        const bool busy = worker->job != nullptr;
        if (!worker->process->waitForFinished(toInt(busy ? config_.killGrace : config_.retireGrace))) {
            if (!busy) {
                report(QStringLiteral("提取进程异常结束：关闭后 %1 ms 仍未退出，已强制结束").arg(config_.retireGrace.count()));
            }
            killGroup(worker.get());
            worker->process->waitForFinished(toInt(config_.killGrace));
            worker->failure = QStringLiteral("killed");
        }
        // A worker killed at its time-out may end only now: its end is no unclean one of its own.
        reportEnd(worker.get(), worker->process->exitCode(), worker->process->exitStatus(),
                  busy || worker->timedOut || !worker->failure.isEmpty());
    }
    for (const auto& worker : workers_) {
        if (worker->job) {
            removeExtractionFolder(worker->folder);
            if (worker->job->completion) {
                worker->job->completion(cancelledError());
            }
        }
    }
    for (const auto& job : waiting_) {
        if (job->completion) {
            job->completion(cancelledError());
        }
    }
    cleanup_.drain();
}

int DocumentTextExtractor::Pool::busyCount() const
{
    return static_cast<int>(std::count_if(workers_.cbegin(), workers_.cend(), [](const auto& worker) { return worker->job != nullptr; }));
}

void DocumentTextExtractor::Pool::enqueue(const std::shared_ptr<Job>& job)
{
    if (closing) {
        job->completion(cancelledError());
        return;
    }
    const QString extension = QFileInfo(job->path).suffix().toLower();
    if (!documentKind(extension)) {
        job->completion(ExtractionError::unsupportedFormat(extension).toAppError()); // "ppt" included
        return;
    }
    waiting_.push_back(job);
    dispatch();
}

void DocumentTextExtractor::Pool::dispatch()
{
    while (!waiting_.empty() && busyCount() < std::max(1, config_.maxParallel)) {
        std::shared_ptr<Job> job = waiting_.front();
        waiting_.pop_front();
        // The worker's only place to write, in a shared temporary folder: owner-only, and removed
        // whatever the outcome.
        const QString folder = QDir(QDir::tempPath()).filePath(QString::fromLatin1(ExtractionFolderPrefix) + newUuidUpper());
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
            job->completion(AppError::fromErrno(errno, folder));
            continue;
        }
        const auto idle = std::find_if(workers_.cbegin(), workers_.cend(), [](const auto& worker) { return isIdle(*worker); });
        assign(idle != workers_.cend() ? idle->get() : spawn(), job, folder);
    }
    if (busyCount() > 0 || !waiting_.empty()) {
        // Spares, started while documents come, so that one killed at its time-out is replaced at once.
        idle_.stop();
        qsizetype spares = std::count_if(workers_.cbegin(), workers_.cend(), [](const auto& worker) { return isIdle(*worker); });
        for (; spares < config_.spareWorkers; ++spares) {
            spawn();
        }
    } else if (!idle_.isActive()) {
        idle_.start(config_.spareIdleTimeout);
    }
}

DocumentTextExtractor::Pool::Worker* DocumentTextExtractor::Pool::spawn()
{
    workers_.push_back(std::make_unique<Worker>());
    Worker* worker = workers_.back().get();
    worker->process = new QProcess;
    QProcess* process = worker->process;
    worker->deadline = new QTimer(process);
    worker->deadline->setSingleShot(true);
    worker->deadline->setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    worker->grace = new QTimer(process);
    worker->grace->setSingleShot(true);
    process->setProgram(workerPath_);
    ChildProcessLimits limits;
    limits.addressSpaceBytes = config_.workerAddressSpaceBytes;
    process->setChildProcessModifier([limits] { applyChildProcessLimits(limits); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, worker] { readAnswer(worker); });
    connect(process, &QProcess::readyReadStandardError, this, [this, worker] { readErrors(worker); });
    connect(process, &QProcess::finished, this,
            [this, worker](int exitCode, QProcess::ExitStatus status) { ended(worker, exitCode, status); });
    connect(process, &QProcess::errorOccurred, this, [this, worker](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failedToStart(worker);
        }
    });
    connect(worker->deadline, &QTimer::timeout, this, [this, worker] { deadlinePassed(worker); });
    connect(worker->grace, &QTimer::timeout, this, [this, worker] {
        if (worker->job) { // told to end, and still not ended: killed, and its document waits no longer
            killGroup(worker);
            finishJob(worker, worker->timedOut ? Result<QString>(ExtractionError::timeout().toAppError())
                                               : failed(worker, worker->failure));
            dispatch(); // its place is free, though the worker has not ended yet
        } else {
            // Let go, and still not ended.
            if (worker->failure.isEmpty() && !worker->timedOut) {
                report(QStringLiteral("提取进程异常结束：关闭后 %1 ms 仍未退出，已强制结束").arg(config_.retireGrace.count()));
                worker->failure = QStringLiteral("killed");
            }
            killGroup(worker);
        }
    });
    process->start(QIODevice::ReadWrite);
    return worker;
}

void DocumentTextExtractor::Pool::assign(Worker* worker, const std::shared_ptr<Job>& job, const QString& folder)
{
    worker->job = job;
    worker->folder = folder;
    if (worker->ended) { // it could not even be started
        finishJob(worker, failed(worker, QStringLiteral("无法启动提取进程 %1（%2）").arg(workerPath_, worker->process->errorString())));
        return;
    }
    ExtractionRequest request;
    request.path = QFileInfo(job->path).absoluteFilePath();
    request.folder = folder;
    request.maxGatheredChars = config_.maxGatheredChars;
    request.maxXmlPartBytes = config_.maxXmlPartBytes;
    request.maxPackageEntries = config_.unpackLimits.maxEntries;
    request.maxUnpackedBytes = config_.unpackLimits.maxTotalBytes;
    request.maxMarkdownBytes = config_.maxMarkdownBytes;
    request.cpuSeconds = (config_.timeout + config_.workerCpuAllowance).count() / 1000 + 1;
    request.testFault = config_.workerTestFault;
    worker->process->write(ExtractionProtocol::encodeRequest(request));
    // Into the pipe now rather than when the event loop next turns (this never waits: the pipe has room).
    worker->process->waitForBytesWritten(0);
    worker->deadline->start(config_.timeout);
    if (config_.workerAssigned) {
        config_.workerAssigned(job->path, worker->process->processId());
    }
}

void DocumentTextExtractor::Pool::readAnswer(Worker* worker)
{
    if (!worker->failure.isEmpty() || worker->timedOut) {
        worker->process->readAllStandardOutput(); // ending anyway
        return;
    }
    worker->answer += worker->process->readAllStandardOutput();
    if (worker->answer.isEmpty()) {
        return;
    }
    if (!worker->job) {
        fail(worker, QStringLiteral("提取进程在收到文档前应答"));
        return;
    }
    if (worker->answer.size() < ExtractionProtocol::HeaderSize) {
        return;
    }
    const auto length = ExtractionProtocol::payloadLength(worker->answer, ExtractionProtocol::AnswerTag);
    const qint64 frameSize = ExtractionProtocol::HeaderSize + qint64(length.value_or(0));
    if (!length || worker->answer.size() > frameSize) {
        fail(worker, QStringLiteral("提取进程应答无效"));
    } else if (*length > config_.maxMarkdownBytes + ExtractionProtocol::AnswerOverhead) {
        fail(worker, QStringLiteral("提取进程应答超过上限（%1 字节）").arg(*length));
    } else if (worker->answer.size() == frameSize) {
        const QByteArray frame = std::exchange(worker->answer, QByteArray());
        finishJob(worker, answeredOutcome(worker, frame));
        dispatch();
    }
}

void DocumentTextExtractor::Pool::readErrors(Worker* worker)
{
    const QByteArray data = worker->process->readAllStandardError();
    const qint64 room = std::max<qint64>(0, config_.maxWorkerErrorBytes - worker->errors.size());
    worker->errors += data.left(room);
    worker->errorsDropped += std::max<qint64>(0, data.size() - room);
}

void DocumentTextExtractor::Pool::report(const QString& line)
{
    logWarn(LogCategory::Extraction, line);
    if (config_.workerReported) {
        config_.workerReported(line);
    }
}

void DocumentTextExtractor::Pool::reportEnd(Worker* worker, int exitCode, QProcess::ExitStatus status, bool expected)
{
    readErrors(worker);
    if (!worker->errors.isEmpty() || worker->errorsDropped > 0) {
        QString text = QString::fromUtf8(std::exchange(worker->errors, QByteArray())).trimmed();
        if (const qint64 dropped = std::exchange(worker->errorsDropped, 0); dropped > 0) {
            text += QStringLiteral("…（另有 %1 字节未记录）").arg(dropped);
        }
        report(QStringLiteral("提取进程的错误输出：") + text);
    }
    if (expected) {
        return;
    }
    if (status == QProcess::CrashExit) {
        report(QStringLiteral("提取进程异常结束：因信号 %1 结束").arg(signalName(exitCode)));
    } else if (exitCode != 0) {
        report(QStringLiteral("提取进程异常结束：退出码 %1").arg(exitCode));
    }
}

void DocumentTextExtractor::Pool::fail(Worker* worker, const QString& why)
{
    worker->failure = why;
    worker->answer.clear();
    endWorker(worker);
    worker->grace->start(config_.killGrace);
}

void DocumentTextExtractor::Pool::retire(Worker* worker)
{
    worker->retiring = true;
    worker->process->closeWriteChannel(); // its standard input ends, and so does it
    worker->grace->start(config_.retireGrace);
}

void DocumentTextExtractor::Pool::endWorker(Worker* worker)
{
    // The worker ends every process below it, those that left its process group included, then itself.
    const qint64 pid = worker->process->processId();
    if (!worker->ended && worker->process->state() != QProcess::NotRunning && pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

void DocumentTextExtractor::Pool::killGroup(Worker* worker)
{
    if (worker->ended || worker->process->state() == QProcess::NotRunning) {
        return;
    }
    // The worker leads its own process group, the document's process included.
    const qint64 pid = worker->process->processId();
    if (pid > 0) {
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }
    worker->process->kill();
}

void DocumentTextExtractor::Pool::deadlinePassed(Worker* worker)
{
    if (!worker->job || worker->ended) {
        return;
    }
    worker->timedOut = true;
    endWorker(worker);
    // The answer waits until the worker has ended, unless that takes longer than the grace, when its
    // process group is killed.
    worker->grace->start(config_.killGrace);
}

void DocumentTextExtractor::Pool::failedToStart(Worker* worker)
{
    if (worker->ended) {
        return;
    }
    worker->ended = true;
    const bool hadDocument = worker->job != nullptr;
    if (hadDocument) {
        finishJob(worker, failed(worker, QStringLiteral("无法启动提取进程 %1（%2）").arg(workerPath_, worker->process->errorString())));
    }
    release(worker);
    if (hadDocument) {
        dispatch();
    }
}

void DocumentTextExtractor::Pool::ended(Worker* worker, int exitCode, QProcess::ExitStatus status)
{
    worker->ended = true;
    readAnswer(worker);
    const bool hadDocument = worker->job != nullptr;
    if (hadDocument) {
        finishJob(worker, endedOutcome(worker, exitCode, status));
    }
    reportEnd(worker, exitCode, status, hadDocument || worker->timedOut || !worker->failure.isEmpty());
    release(worker);
    if (hadDocument) {
        dispatch();
    }
}

Result<QString> DocumentTextExtractor::Pool::endedOutcome(Worker* worker, int exitCode, QProcess::ExitStatus status)
{
    if (worker->timedOut) {
        return ExtractionError::timeout().toAppError();
    }
    QString why = worker->failure;
    if (why.isEmpty() && status == QProcess::CrashExit) {
        why = QStringLiteral("提取进程因信号 %1 结束").arg(signalName(exitCode));
    } else if (why.isEmpty()) {
        why = QStringLiteral("提取进程退出码 %1").arg(exitCode);
    }
    return failed(worker, why);
}

Result<QString> DocumentTextExtractor::Pool::answeredOutcome(Worker* worker, const QByteArray& frame)
{
    const std::optional<ExtractionAnswer> decoded = ExtractionProtocol::decodeAnswer(frame.mid(ExtractionProtocol::HeaderSize));
    if (!decoded || (decoded->error && !isWorkerError(*decoded->error))) {
        return failed(worker, QStringLiteral("提取进程应答无效"));
    }
    if (decoded->error) {
        return *decoded->error;
    }
    if (decoded->docxSeconds) {
        logInfo(LogCategory::Extraction, QStringLiteral("DOCX 解压+解析耗时：%1s，占位符=%2")
                                             .arg(QString::number(*decoded->docxSeconds, 'f', 3),
                                                  QString::number(decoded->docxPlaceholders)));
    }
    logInfo(LogCategory::Extraction, QStringLiteral("文档提取总耗时：%1s，文件=%2")
                                         .arg(seconds(worker->job->startMs), QFileInfo(worker->job->path).fileName()));
    return decoded->markdown.value_or(QString());
}

Result<QString> DocumentTextExtractor::Pool::failed(Worker* worker, const QString& why)
{
    logWarn(LogCategory::Extraction, QStringLiteral("文档提取失败：%1，文件=%2").arg(why, QFileInfo(worker->job->path).fileName()));
    return AppError::make(kDomain, 3, QStringLiteral("文档提取失败：") + why);
}

void DocumentTextExtractor::Pool::finishJob(Worker* worker, Result<QString> result)
{
    worker->deadline->stop();
    worker->grace->stop();
    const std::shared_ptr<Job> job = std::exchange(worker->job, nullptr);
    // The document's process has ended (or, at the grace, been killed): nothing writes there any more.
    cleanup_.async([folder = std::exchange(worker->folder, QString())] { removeExtractionFolder(folder); });
    if (job->completion) {
        std::exchange(job->completion, nullptr)(std::move(result));
    }
}

void DocumentTextExtractor::Pool::release(Worker* worker)
{
    worker->deadline->stop();
    worker->grace->stop();
    QObject::disconnect(worker->process, nullptr, this, nullptr);
    QObject::disconnect(worker->deadline, nullptr, this, nullptr);
    QObject::disconnect(worker->grace, nullptr, this, nullptr);
    const auto held = std::find_if(workers_.begin(), workers_.end(), [worker](const auto& w) { return w.get() == worker; });
    if (held == workers_.end()) {
        return;
    }
    released_.push_back(std::move(*held));
    workers_.erase(held);
    // Deleted once the signal that got here has returned.
    QMetaObject::invokeMethod(this, [this] { released_.clear(); }, Qt::QueuedConnection);
}

// ---- the extractor -------------------------------------------------------------------------------

DocumentTextExtractor& DocumentTextExtractor::shared()
{
    static DocumentTextExtractor instance;
    static ShutdownList::Entry atQuit([] { instance.shutDown(); });
    return instance;
}

DocumentTextExtractor::DocumentTextExtractor(DocumentExtractorConfig config)
    : config_(std::move(config))
{
    pool_ = new Pool(config_);
    // The pool's own loop; once it has been told to quit, the pool ends its workers on its own thread.
    // (Nothing is posted to it on the way out.)
    thread_.reset(QThread::create([pool = pool_] {
        QEventLoop loop;
        loop.exec();
        delete pool;
    }));
    thread_->setObjectName(QStringLiteral("tarnovelle.documentExtractor"));
    pool_->moveToThread(thread_.get());
    thread_->start();
}

DocumentTextExtractor::~DocumentTextExtractor()
{
    shutDown();
}

void DocumentTextExtractor::shutDown()
{
    {
        std::lock_guard lock(shutDownMutex_);
        if (isShutDown_) {
            return;
        }
        isShutDown_ = true;
    }
    // The loop ends after the documents already handed over, so that each of them is answered.
    pool_->closing = true;
    QMetaObject::invokeMethod(pool_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_->wait();
}

void DocumentTextExtractor::extractMarkdown(const QString& path, Completion completion)
{
    auto job = std::make_shared<Pool::Job>();
    job->path = path;
    job->completion = std::move(completion);
    job->startMs = monotonicMs();
    {
        std::lock_guard lock(shutDownMutex_);
        if (!isShutDown_) {
            QMetaObject::invokeMethod(pool_, [pool = pool_, job] { pool->enqueue(job); }, Qt::QueuedConnection);
            return;
        }
    }
    job->completion(cancelledError());
}

Result<QString> DocumentTextExtractor::extractMarkdownAndWait(const QString& path)
{
    std::promise<Result<QString>> promise;
    auto future = promise.get_future();
    extractMarkdown(path, [&promise](Result<QString> result) { promise.set_value(std::move(result)); });
    return future.get();
}

QString DocumentTextExtractor::defaultWorkerPath()
{
    const QString folder = QCoreApplication::instance() != nullptr
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return QDir(folder).filePath(QString::fromLatin1(WorkerProgram));
}

void DocumentTextExtractor::removeExtractionFolder(const QString& folder)
{
    // Most extractions leave their folder empty.
    if (!folder.isEmpty() && ::rmdir(QFile::encodeName(folder).constData()) != 0 && errno != ENOENT) {
        QDir(folder).removeRecursively();
    }
}

} // namespace tn
