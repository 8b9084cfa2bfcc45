/*
 * Coordinates an update from offer to restart and publishes each stage through observable flags
 * the interface watches. checkForUpdate feeds offerUpdate or noUpdateOffered; startDownload
 * creates an InstallerDownloader whose finish goes to handleDownloadFinished, which hashes the
 * file on the package queue; finishVerification then hands it to installPackage, which relaunches
 * and terminates on success or records a failure. generation_ is bumped by every start and cancel,
 * and each asynchronous callback carries the value it started with, so results from a cancelled or
 * replaced download are dropped. cancelHandler_ holds how to stop the current phase, and all
 * package file writes and deletions go through the package file queue.
 */
#include "updater/update_download_center.h"

#include "account/redaction.h"
#include "account/service_client.h"
#include "core/app_logger.h"
#include "core/app_paths.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "platform/installer_backend.h"
#include "platform/linux/helper_relauncher.h"
#include "platform/linux/process_installer.h"
#include "platform/relauncher.h"
#include "updater/installer_outcome.h"
#include "updater/log_categories.h"
#include "updater/package_file.h"
#include "updater/package_offer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>

namespace tn {

// The production wiring; the constructor accepts any Dependencies, so each piece can be replaced.
UpdateDownloadCenter::Dependencies UpdateDownloadCenter::defaultDependencies()
{
    Dependencies d;
    d.settings = &SettingsStore::shared();
    d.makeServiceClient = [] { return std::make_unique<ServiceClient>(); };
    d.appSupport = [] { return AppPaths::appSupport(); };
    // Returns nothing rather than zero when the volume cannot be read, so startDownload can tell
    // unknown space (go on with a warning) from too little (fail).
    d.availableBytes = [](const QString& folder) -> std::optional<qint64> {
        const QStorageInfo volume(folder);
        if (!volume.isValid() || !volume.isReady()) {
            return std::nullopt;
        }
        return volume.bytesAvailable();
    };
    d.installer = std::make_shared<ProcessInstaller>();
    d.relauncher = std::make_shared<HelperRelauncher>(HelperRelauncher::defaultHelperPath());
    d.processId = QCoreApplication::applicationPid();
    d.terminate = [] { QCoreApplication::quit(); };
    return d;
}

UpdateDownloadCenter& UpdateDownloadCenter::shared()
{
    // Parented to the application object, so it is destroyed with it; the first call therefore
    // needs qApp to exist.
    static UpdateDownloadCenter* center = new UpdateDownloadCenter(defaultDependencies(), qApp);
    return *center;
}

UpdateDownloadCenter::UpdateDownloadCenter(Dependencies deps, QObject* parent)
    : QObject(parent)
    , deps_(std::move(deps))
{
    if (deps_.applicationPath.isEmpty()) {
        // Read now, while the executable is still the one that was started: after an installation has
        // replaced it, the running process's own link names a deleted file.
        deps_.applicationPath = QCoreApplication::applicationFilePath();
    }
    // The resume state is cleared at every construction that has settings.
    if (deps_.settings) {
        Settings::UpdateResumeState.remove(*deps_.settings);
    }
    // Whatever an earlier run left (an installed package, a download cut short) belongs to no offer.
    pruneUpdatesFolder();
    // A card whose question no longer applies closes: the quit card once nothing runs that a quit would
    // cut short. A failed package goes with its failure card.
    const auto busyEnded = [this](const bool&) {
        if (!isDownloading.get() && !isInstalling.get() && showQuitConfirm.get()) {
            showQuitConfirm.set(false);
        }
    };
    subscriptions_.push_back(isDownloading.subscribeChanges(busyEnded));
    subscriptions_.push_back(isInstalling.subscribeChanges(busyEnded));
    // Closing the failure card (shown turning false) deletes the kept failed package, unless
    // something is busy.
    subscriptions_.push_back(showDownloadFailed.subscribeChanges([this](const bool& shown) {
        if (!shown) {
            discardFailedPackage();
        }
    }));
}

UpdateDownloadCenter::~UpdateDownloadCenter()
{
    // Cancelled before deletion so the downloader reports nothing and removes its partial file.
    if (installerDownloader_) {
        installerDownloader_->cancel();
        delete installerDownloader_;
    }
}

void UpdateDownloadCenter::requestCheck(const QString& stdoutPrefix, std::function<void(Result<PCUpgradeCheckResponse>)> done)
{
    requestUpdateCheck(deps_.makeServiceClient, stdoutPrefix, std::move(done));
}

void UpdateDownloadCenter::checkForUpdate(std::function<void()> done)
{
    // The answer may arrive after the center is gone; then neither the center nor done is touched.
    QPointer<UpdateDownloadCenter> self(this);
    requestCheck(QStringLiteral("hhh "), [self, done = std::move(done)](Result<PCUpgradeCheckResponse> answer) {
        if (!self) {
            return;
        }
        if (!answer.ok()) {
            logWarn(LogCategory::Upgrade, QStringLiteral("版本检查失败：") + answer.error().description);
        } else if (answer->hasUpdate) {
            self->offerUpdate(answer.value());
        } else {
            self->noUpdateOffered();
        }
        if (done) {
            done();
        }
    });
}

void UpdateDownloadCenter::offerUpdate(const PCUpgradeCheckResponse& answer)
{
    // Every field is stored before judging, so even a refused offer keeps its version and is named
    // by standingOffer.
    pendingVersion = answer.version;
    pendingDownloadUrl = answer.downloadUrl;
    pendingMd5 = answer.packageMd5;
    pendingPackageSize = answer.packageSize;
    pendingChangelog = answer.changelog;
    pendingForceUpdate = answer.forceUpdate;
    standingOffer.set(UpdatePackage{pendingVersion, pendingDownloadUrl, pendingMd5, pendingPackageSize});
    // The same judgement and limit as startDownload applies, so an offer refused here could never
    // be downloaded either.
    if (const auto refusal = judgePackageOffer(pendingDownloadUrl, pendingMd5, pendingPackageSize, deps_.download.maxBytes)) {
        // Said at once, rather than after a button that could never work: the card tells why, and the
        // window stays the user's until an offer that can be downloaded arrives.
        logWarn(LogCategory::Upgrade, QStringLiteral("更新 v%1 无法下载：").arg(pendingVersion) + refusal->logLine);
        lastFailure = refusal->failure;
        lastFailureDetail.clear();
        offerFailure.set(refusal->failure);
        showForceUpdate.set(false);
        showOptionalUpdate.set(false);
        showDownloadFailed.set(true);
        return;
    }
    offerFailure.set(std::nullopt);
    showDownloadFailed.set(false);
    // A forced offer hides the optional card; an optional offer leaves showForceUpdate as it was,
    // so a forced card already shown stays.
    if (answer.forceUpdate) {
        showOptionalUpdate.set(false);
        showForceUpdate.set(true);
    } else {
        showOptionalUpdate.set(true);
    }
}

void UpdateDownloadCenter::noUpdateOffered()
{
    standingOffer.set(std::nullopt);
    // Only failures for which isOfferRefusal holds are cleared; a download or installation failure
    // stays shown even though nothing is offered now.
    if (const std::optional<UpdateFailure> failure = offerFailure.get(); failure && isOfferRefusal(*failure)) {
        offerFailure.set(std::nullopt);
    }
}

void UpdateDownloadCenter::fail(const Completion& completion, UpdateFailure failure, const QString& detail)
{
    // State is updated before completion runs, so the completion already sees the failure.
    lastFailure = failure;
    lastFailureDetail = detail;
    offerFailure.set(failure);
    showDownloadFailed.set(true);
    if (completion) {
        completion(false);
    }
}

QString UpdateDownloadCenter::updatesFolder() const
{
    // Empty when there is no application support folder; callers treat an empty result as no
    // folder at all.
    const QString support = deps_.appSupport ? deps_.appSupport() : QString();
    return support.isEmpty() ? QString() : QDir(support).filePath(QString::fromLatin1(UpdaterConstants::UpdatesFolder));
}

void UpdateDownloadCenter::pruneUpdatesFolder()
{
    const QString folder = updatesFolder();
    if (folder.isEmpty()) {
        return;
    }
    // Listed now, deleted on the file queue (a link is removed, never what it points at): a file that a
    // download creates later is not among them.
    const QDir dir(folder);
    QStringList paths;
    // Hidden and system entries are listed too, so leftovers with dot-names go as well; subfolders
    // are not listed.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        paths << dir.filePath(name);
    }
    if (!paths.isEmpty()) {
        removeFilesLater(paths);
    }
    // Forgotten here because a kept failed package is among the files just queued for removal.
    failedPackage_.clear();
}

void UpdateDownloadCenter::discardFailedPackage()
{
    // While a download or installation runs the package is kept; it remains recorded until a later
    // close of the card or a prune.
    if (!failedPackage_.isEmpty() && !isInstalling.get() && !isDownloading.get()) {
        // The field is emptied before queuing, so a second close cannot queue the same path again.
        removeFilesLater({std::exchange(failedPackage_, QString())});
    }
}

void UpdateDownloadCenter::startDownload(const QString& urlText, const QString& md5, qint64 packageSize, Completion completion)
{
    // A repeated start is ignored without calling its completion.
    if (isDownloading.get()) {
        logInfo(LogCategory::Upgrade, QStringLiteral("已有下载任务进行中，忽略重复开始"));
        return;
    }
    if (isInstalling.get()) {
        // The package on disk is being installed; a new download would replace it under the installer.
        logInfo(LogCategory::Upgrade, QStringLiteral("安装进行中，忽略新的下载"));
        return;
    }
    // Judged again because the caller passes the address, checksum and size directly rather than
    // the stored offer.
    if (const auto refusal = judgePackageOffer(urlText, md5, packageSize, deps_.download.maxBytes)) {
        logWarn(LogCategory::Upgrade, refusal->logLine);
        fail(completion, refusal->failure);
        return;
    }
    const QUrl url(urlText, QUrl::StrictMode);
    const QString support = deps_.appSupport ? deps_.appSupport() : QString();
    if (support.isEmpty() || !AppPaths::ensurePrivateDir(support)) {
        fail(completion, UpdateFailure::CannotSave);
        return;
    }
    // packageFileName keeps the path that reaches the privileged installer a plain name inside the
    // updates folder.
    const QString destination = QDir(updatesFolder()).filePath(packageFileName(url));
    // Space is checked only when a size was announced. Example: 50 MB announced with 40 MB free
    // fails with NoSpace; when the free space is unknown the download goes ahead.
    if (packageSize > 0) {
        const std::optional<qint64> available = deps_.availableBytes ? deps_.availableBytes(support) : std::nullopt;
        if (!available) {
            logWarn(LogCategory::Upgrade, QStringLiteral("无法获取磁盘剩余空间：无法读取所在卷的信息"));
        } else if (*available < packageSize) {
            fail(completion, UpdateFailure::NoSpace);
            return;
        }
    }
    // Pruned only after every check passed; the removals are queued on the package queue before
    // any write of the new download.
    pruneUpdatesFolder();
    logInfo(LogCategory::Upgrade, QStringLiteral("开始下载安装包：") + Redaction::urlWithoutQuery(url));

    offerFailure.set(std::nullopt); // tried again: what shows now is this download
    // With no announced size the interface starts from a byte count of 0 instead of a fraction.
    unsizedDownloadBytes.set(packageSize > 0 ? std::nullopt : std::optional<qint64>(0));
    downloadProgress.set(0.0);
    isDownloading.set(true);
    downloadResultHandler_ = std::move(completion);
    // Each start takes a fresh generation; the progress and finish callbacks drop themselves once
    // a cancel or a later start has changed it.
    const int generation = ++generation_;
    QPointer<UpdateDownloadCenter> self(this);
    auto* downloader = new InstallerDownloader(
        destination,
        [self, generation](qint64 received, qint64 total) {
            if (!self || self->generation_ != generation || !self->isDownloading.get()) {
                return;
            }
            // Example: 256 KiB received of a 1 MiB total sets 0.25; the first report with a known
            // total switches the display from a count to a fraction.
            if (total > 0) {
                if (self->unsizedDownloadBytes.get()) {
                    self->unsizedDownloadBytes.set(std::nullopt);
                }
                self->downloadProgress.set(static_cast<double>(received) / static_cast<double>(total));
            } else {
                self->unsizedDownloadBytes.set(received);
            }
        },
        [self, generation, md5](Result<QString> result) {
            if (self) {
                self->handleDownloadFinished(generation, std::move(result), md5);
            }
        },
        deps_.download, this);
    installerDownloader_ = downloader;
    // The downloader is held through a QPointer, since its deletion may already have been
    // scheduled when this runs.
    cancelHandler_ = [self, downloader = QPointer<InstallerDownloader>(downloader)] {
        if (downloader) {
            downloader->cancel();
            downloader->deleteLater();
        }
        if (self) {
            // Bumping the generation makes any finish or progress still queued for this download
            // be ignored.
            ++self->generation_;
            self->installerDownloader_ = nullptr;
            self->unsizedDownloadBytes.set(std::nullopt);
            self->downloadProgress.set(std::nullopt);
        }
    };
    downloader->start(url, packageSize);
}

UpdateDownloadCenter::Completion UpdateDownloadCenter::takeResultHandler()
{
    // Returns a no-op when none is stored, so callers may call the result unconditionally;
    // exchange makes the stored handler run at most once.
    Completion handler = std::exchange(downloadResultHandler_, nullptr);
    return handler ? handler : [](bool) {};
}

void UpdateDownloadCenter::clearDownload()
{
    // Deleted later, not at once: this runs from inside the downloader's own finish callback.
    if (installerDownloader_) {
        installerDownloader_->deleteLater();
    }
    installerDownloader_ = nullptr;
    unsizedDownloadBytes.set(std::nullopt);
    downloadProgress.set(std::nullopt);
    isDownloading.set(false);
    cancelHandler_ = nullptr;
}

void UpdateDownloadCenter::handleDownloadFinished(int generation, Result<QString> result, const QString& expectedMd5)
{
    // A finish from a cancelled or replaced download is ignored.
    if (generation != generation_) {
        return;
    }
    logInfo(LogCategory::Upgrade, QStringLiteral("handleDownloadFinished 被调用，expectedMd5=") + expectedMd5);
    if (!result.ok()) {
        const Completion handler = takeResultHandler();
        clearDownload();
        logWarn(LogCategory::Upgrade, QStringLiteral("下载失败：") + result.error().description);
        UpdateFailure failure = UpdateFailure::Unreachable;
        // Example: TooLarge and LengthMismatch become PackageWrong; Network and any code not
        // listed stay Unreachable.
        switch (static_cast<DownloadError>(result.error().code)) {
        case DownloadError::Address: failure = UpdateFailure::PackageRefused; break;
        case DownloadError::Redirect:
        case DownloadError::HttpStatus: failure = UpdateFailure::ServerError; break;
        case DownloadError::TooManyRedirects: failure = UpdateFailure::RedirectLoop; break;
        case DownloadError::TooLarge:
        case DownloadError::LengthMismatch: failure = UpdateFailure::PackageWrong; break;
        case DownloadError::Storage: failure = UpdateFailure::CannotSave; break;
        case DownloadError::Network: break;
        }
        fail(handler, failure);
        return;
    }
    // The checksum is read off the main thread; until it is known the download counts as running
    // (complete), so nothing can start another one over this file or quit past it unasked.
    const QString path = result.value();
    // isDownloading stays true through the hash, so the busy flags never drop in between.
    unsizedDownloadBytes.set(std::nullopt);
    downloadProgress.set(1.0);
    if (installerDownloader_) {
        installerDownloader_->deleteLater();
        installerDownloader_ = nullptr;
    }
    QPointer<UpdateDownloadCenter> self(this);
    // Replaces the downloader's cancel: only the check remains, and the bump makes
    // finishVerification ignore its result.
    cancelHandler_ = [self] {
        if (self) {
            ++self->generation_;
            self->unsizedDownloadBytes.set(std::nullopt);
            self->downloadProgress.set(std::nullopt);
        }
    };
    // On the package queue, so that the removal below stays ordered with the prune and with the next
    // download's writes and rename over the same file name.
    packageFileQueue().async([self, generation, path, expectedMd5, stop = packageFileQueue().stopToken()] {
        Result<QString> actual = fileMD5Hex(path, stop);
        if (stop.stop_requested()) {
            return; // the application quits
        }
        if (!actual.ok() || !md5Matches(expectedMd5, actual.value())) {
            QFile::remove(path); // a package that is not the one offered is never kept (here: off the main thread)
        }
        // The result returns to the main thread, where its generation is compared once more.
        MainThread::post([self, generation, path, expectedMd5, actual = std::move(actual)]() mutable {
            if (self) {
                self->finishVerification(generation, path, expectedMd5, std::move(actual));
            }
        });
    });
}

void UpdateDownloadCenter::finishVerification(int generation, const QString& path, const QString& expectedMd5,
                                              Result<QString> actual)
{
    if (generation != generation_) {
        return;
    }
    const Completion handler = takeResultHandler();
    const QFileInfo info(path);
    // isInstalling is raised before clearDownload lowers isDownloading, so busyEnded never sees
    // both false and the quit card is not closed in between.
    const bool verified = actual.ok() && md5Matches(expectedMd5, actual.value()) && info.exists();
    if (verified) {
        isInstalling.set(true); // before the download ends: the updater stays busy throughout
    }
    clearDownload();
    // When hashing failed the file was already removed on the queue.
    if (!actual.ok()) {
        logWarn(LogCategory::Upgrade, QStringLiteral("MD5 校验异常：") + actual.error().description);
        fail(handler, UpdateFailure::CannotSave);
        return;
    }
    logInfo(LogCategory::Upgrade, QStringLiteral("MD5 校验：expect=") + expectedMd5 + QStringLiteral(" actual=") + actual.value());
    if (!md5Matches(expectedMd5, actual.value())) {
        logWarn(LogCategory::Upgrade, QStringLiteral("MD5 不一致：expect=") + expectedMd5 + QStringLiteral(" actual=") + actual.value());
        fail(handler, UpdateFailure::PackageWrong);
        return;
    }
    logInfo(LogCategory::Upgrade, QStringLiteral("安装包已下载：") + path);
    // The file can vanish after hashing; such a package is reported as unsavable.
    if (!info.exists()) {
        logWarn(LogCategory::Upgrade, QStringLiteral("无法读取安装包属性：") + path);
        logWarn(LogCategory::Upgrade, QStringLiteral("安装包文件不存在：") + path);
        fail(handler, UpdateFailure::CannotSave);
        return;
    }
    logInfo(LogCategory::Upgrade, QStringLiteral("安装包大小：%1 bytes").arg(info.size()));
    QPointer<UpdateDownloadCenter> self(this);
    // A zero-delay timer starts the installation on a later turn of the event loop, not inside
    // this call.
    QTimer::singleShot(0, this, [self, path, handler] {
        if (self) {
            self->installPackage(path, handler);
        }
    });
}

void UpdateDownloadCenter::installPackage(const QString& path, Completion handler)
{
    logInfo(LogCategory::Upgrade, QStringLiteral("启动 %1 调 installer：pkg=").arg(deps_.installer->programName()) + path);
    QPointer<UpdateDownloadCenter> self(this);
    // The results are logged even when the center is gone; only the state changes need it.
    deps_.installer->install(path, [self, path, handler](InstallerRun run) {
        if (!run.launched) {
            logWarn(LogCategory::Upgrade, QStringLiteral("installer 启动失败：") + run.launchError);
        } else {
            logInfo(LogCategory::Upgrade, installerFinishedLogLine(run));
            if (const QString output = installerOutputText(run); !output.isEmpty()) {
                logInfo(LogCategory::Upgrade, QStringLiteral("installer 输出：") + output);
            }
        }
        if (!self) {
            return;
        }
        const InstallerOutcome outcome = installerOutcome(run);
        // The quit request is consumed, so it applies to this installation only.
        const bool quitAfterwards = std::exchange(self->quitAfterInstall_, false);
        if (!outcome.success) {
            // Kept so that closing its failure card deletes it through discardFailedPackage.
            self->failedPackage_ = path; // deleted once its failure card is closed
        }
        // Lowered before the handler and the failure, so subscribers see the busy period end
        // first.
        self->isInstalling.set(false);
        if (outcome.success) {
            logInfo(LogCategory::Upgrade, QStringLiteral("安装成功，准备重启应用"));
            // With a confirmed quit there is no relaunch, but terminate still runs below.
            if (quitAfterwards) {
                logInfo(LogCategory::Upgrade, QStringLiteral("已确认退出，不再重启应用"));
            } else {
                self->relaunchAfterInstall();
            }
            handler(true);
            logInfo(LogCategory::Upgrade, QStringLiteral("调用 terminate 退出旧版本"));
            self->deps_.terminate();
            return;
        }
        logWarn(LogCategory::Upgrade, QStringLiteral("安装失败：") + outcome.message.value_or(QStringLiteral("未知错误")));
        const InstallerFailure failure = installerFailure(run);
        self->fail(handler, failure.kind, failure.detail);
        // On failure the application quits only if that was asked for during the installation.
        if (quitAfterwards) {
            self->deps_.terminate();
        }
    });
}

void UpdateDownloadCenter::relaunchAfterInstall()
{
    // The path was read at construction, before the installation replaced the executable.
    const Result<void> arranged = deps_.relauncher->arrange(deps_.processId, deps_.applicationPath);
    if (arranged.ok()) {
        logInfo(LogCategory::Upgrade, QStringLiteral("已安排重启脚本：") + deps_.applicationPath);
    } else {
        logWarn(LogCategory::Upgrade, QStringLiteral("安排重启失败：") + arranged.error().description);
    }
}

void UpdateDownloadCenter::cancelDownload()
{
    // The handler is cleared before it runs, so a second cancel only lowers isDownloading.
    if (auto cancel = std::exchange(cancelHandler_, nullptr)) {
        cancel();
    }
    isDownloading.set(false);
}

void UpdateDownloadCenter::quitWhenInstallationEnds()
{
    // Ignored when nothing is installing or the quit is already requested.
    if (!isInstalling.get() || quitAfterInstall_) {
        return;
    }
    logInfo(LogCategory::Upgrade, QStringLiteral("安装进行中，安装结束后退出"));
    quitAfterInstall_ = true;
}

bool UpdateDownloadCenter::stopForQuit()
{
    // Returns whether quitting may proceed now: false while installing, since the quit then
    // follows the installation; true once any download is cancelled.
    showQuitConfirm.set(false);
    if (isInstalling.get()) {
        // The installer cannot be stopped halfway: the application quits as soon as it has ended.
        quitWhenInstallationEnds();
        return false;
    }
    cancelDownload();
    return true;
}

} // namespace tn
