#pragma once

#include "account/api_models.h"
#include "core/observable.h"
#include "updater/installer_downloader.h"
#include "updater/update_check.h"
#include "updater/update_presentation.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tn {

class InstallerBackend;
class Relauncher;
class SettingsStore;

// The updater's shared state and its work: the version check, the installer download with its checksum
// test, the installation and the relaunch. The main window, the settings page and the quit test observe
// its published values; the update cards and the settings page start downloads through it.
//
// Main thread only. Published values notify on every assignment. Every download ends in exactly one
// call of its completion (false for every failure, true after a successful installation, just before
// the application is asked to quit), except a start refused while another download runs and a
// cancelled download, which never call it. Before a false, lastFailure and offerFailure say why and the
// failure card opens, whoever started the download.
//
// An offer is judged when it arrives (judgePackageOffer): one that would be refused opens the failure
// card with its refusal at once, in place of its update card, and nothing offers to download it.
//
// The Updates folder holds at most the package of the offer in hand: it is emptied at creation and at
// every start, a package that failed its checksum is deleted at once, and one that failed to install
// once its failure card is closed (or discardFailedPackage is called). The quit card closes by itself
// when the download or installation it asks about ends.
class UpdateDownloadCenter : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        SettingsStore* settings = nullptr;                 // the resume-state key is removed at creation
        ServiceClientFactory makeServiceClient;            // one client per check
        std::function<QString()> appSupport;               // empty text: no Application Support
        std::function<std::optional<qint64>(const QString& folder)> availableBytes; // none: unknown
        std::shared_ptr<InstallerBackend> installer;
        std::shared_ptr<Relauncher> relauncher;
        qint64 processId = 0;                               // this process, for the relaunch
        QString applicationPath;                            // this executable; empty: the running one
        std::function<void()> terminate;                    // asks the application to quit (through its quit test)
        InstallerDownloaderConfig download;
    };
    // The production dependencies: the shared settings, the configured service, Application Support,
    // the volume's free space, pkexec + dpkg, the relaunch helper next to this executable, QCoreApplication::quit.
    static Dependencies defaultDependencies();

    // The instance of the running application, created on first use.
    static UpdateDownloadCenter& shared();

    explicit UpdateDownloadCenter(Dependencies deps, QObject* parent = nullptr);
    ~UpdateDownloadCenter() override;

    Observable<bool> isDownloading{false};
    Observable<bool> showQuitConfirm{false};
    Observable<bool> showForceUpdate{false};
    Observable<bool> showOptionalUpdate{false};
    Observable<bool> showDownloadFailed{false};
    Observable<std::optional<double>> downloadProgress{std::nullopt};
    // The bytes received while a download's size is unknown (downloadProgress then stays at 0); none
    // while no download runs or its size is known.
    Observable<std::optional<qint64>> unsizedDownloadBytes{std::nullopt};
    Observable<bool> isInstalling{false};
    // Why the offer in hand is not (or was not) installed: its refusal when it arrived, or the failure
    // of its last download or installation. None while it may be downloaded, from its arrival or the
    // start of a download on. The version row shows it, whichever way the download was started.
    Observable<std::optional<UpdateFailure>> offerFailure{std::nullopt};
    // The package of the offer in hand, from its arrival (refused or not) until a check answers that
    // there is no update: the version row offers it when no failure stands, also after its card was
    // closed without a download.
    Observable<std::optional<UpdatePackage>> standingOffer{std::nullopt};

    // The last update a check found.
    QString pendingDownloadUrl;
    QString pendingMd5;
    qint64 pendingPackageSize = 0;
    QString pendingVersion;
    QString pendingChangelog;
    bool pendingForceUpdate = false;
    // The main window's first check of this process has started.
    bool didLaunchCheck = false;

    // Why the last download or installation failed, and what the installer said (its last line).
    UpdateFailure lastFailure = UpdateFailure::Unreachable;
    QString lastFailureDetail;
    UpdateFailureText lastFailureText() const { return updateFailureText(lastFailure, lastFailureDetail); }

    // The busy rule of the update cards' buttons: installing, or a download's progress is shown.
    bool isBusy() const { return isInstalling.get() || downloadProgress.get().has_value(); }

    // The hourly check: asks the service, and on an answer with an update stores it (offerUpdate). A
    // failure only logs "版本检查失败：…"; nothing else changes. `done` runs when the answer is handled.
    void checkForUpdate(std::function<void()> done = {});
    // Stores an answer's update as the pending one and opens its card: the download-failed card closes,
    // the forced card opens for a forced update (and the optional card, whose offer it replaces, closes),
    // else the optional card. An offer whose package would be refused opens neither: the failure card
    // says why (with "退出" when the update is forced).
    void offerUpdate(const PCUpgradeCheckResponse& answer);
    // An answer without an update: no offer stands any more, and a refused offer is no longer offered, so
    // the row stops saying so. The cards, the pending values and the failure of a download stay.
    void noUpdateOffered();
    // The request both checks send.
    void requestCheck(const QString& stdoutPrefix, std::function<void(Result<PCUpgradeCheckResponse>)> done);

    using Completion = std::function<void(bool success)>;
    // Downloads the package, tests its checksum and installs it. Ignored (with one log line, the
    // completion not called) while a download or an installation runs. Refused before any request (the
    // completion told false) as judgePackageOffer says: what cannot be checked is not fetched.
    void startDownload(const QString& url, const QString& md5, qint64 packageSize, Completion completion);
    // Stops a running download or checksum test without calling its completion. An installation that
    // has started is not stopped: it cannot be taken back halfway.
    void cancelDownload();
    // Asks the application to quit once the running installation has ended, without starting the new
    // version: used when the user confirms quitting, or the system asks the application to end, during
    // an installation.
    void quitWhenInstallationEnds();
    bool quitsWhenInstallationEnds() const { return quitAfterInstall_; }
    // What a quit the user confirmed, or the system asked for, does to the updater's work: the quit card
    // closes; during an installation the quit is arranged for when it has ended (false: not now),
    // otherwise a running download is cancelled (true: the application quits now).
    bool stopForQuit();
    // Deletes the package of a failed installation, if one is kept.
    void discardFailedPackage();

private:
    // Records why, opens the failure card and tells the completion false.
    void fail(const Completion& completion, UpdateFailure failure, const QString& detail = {});
    QString updatesFolder() const;
    // Deletes every file in the Updates folder (nothing runs that could be using one).
    void pruneUpdatesFolder();
    void handleDownloadFinished(int generation, Result<QString> result, const QString& expectedMd5);
    void finishVerification(int generation, const QString& path, const QString& expectedMd5, Result<QString> actual);
    void clearDownload();
    // This download's completion (a no-op when there is none), no longer stored.
    Completion takeResultHandler();
    void installPackage(const QString& path, Completion handler);
    void relaunchAfterInstall();

    Dependencies deps_;
    Completion downloadResultHandler_;
    std::function<void()> cancelHandler_;
    QPointer<InstallerDownloader> installerDownloader_;
    int generation_ = 0; // of the current download; late reports of an older one are dropped
    bool quitAfterInstall_ = false;
    QString failedPackage_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
