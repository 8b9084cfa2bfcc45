#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tn {

// The version text of the application: "CFBundleShortVersionString" when it is a non-empty text, else
// "CFBundleVersion" when it is one, else "0.0.1".
QString currentAppVersion(const QVariantMap& info);
QString currentAppVersion(); // of this build

// One package an update check offered: what the version row keeps to start (or restart) its download.
struct UpdatePackage {
    QString version;
    QString downloadUrl;
    QString md5;
    qint64 packageSize = 0;

    bool operator==(const UpdatePackage&) const = default;
};

// Why the last download or installation of an update failed, or why its offer is not downloaded at all;
// the failure card and the version row say it.
enum class UpdateFailure {
    Unreachable,           // the package's server did not answer (network, time-out, a rate below the floor)
    ServerError,           // it answered with an error status or redirected to an address that is not accepted
    RedirectLoop,          // it redirected more often than is followed (in a loop)
    PackageRefused,        // the offer lacks what a safe download needs (an https address, a checksum)
    PackageTooLarge,       // the offer announces a package larger than any package may be
    PackageWrong,          // the package is not the one offered: larger, of another length or checksum
    NoSpace,               // not enough free space for it
    CannotSave,            // it could not be stored or read back
    InstallerMissing,      // the installer (pkexec) could not be started
    AuthenticationRefused, // the administrator's authentication was refused or cancelled
    InstallerError,        // the package manager failed
};

// A refusal of the offer itself: another try of the same offer would be refused the same way, so
// nothing offers one; the next offer is judged afresh.
bool isOfferRefusal(UpdateFailure failure);

// The state of the settings page's version row.
struct VersionCheckState {
    enum Kind { idle, checking, hasUpdate, downloadFailed };

    Kind kind = idle;
    UpdatePackage package; // meaningful in hasUpdate and downloadFailed
    UpdateFailure failure = UpdateFailure::Unreachable; // meaningful in downloadFailed

    static VersionCheckState makeIdle() { return {idle, {}}; }
    static VersionCheckState makeChecking() { return {checking, {}}; }
    static VersionCheckState makeHasUpdate(UpdatePackage p) { return {hasUpdate, std::move(p)}; }
    static VersionCheckState makeDownloadFailed(UpdatePackage p, UpdateFailure f = UpdateFailure::Unreachable)
    {
        return {downloadFailed, std::move(p), f};
    }

    bool carriesPackage() const { return kind == hasUpdate || kind == downloadFailed; }
    bool operator==(const VersionCheckState&) const = default;
};

// What the version row shows after "版本号": the installation wins over the progress, the progress
// over the check state.
enum class VersionRowMode { Installing, Progress, CheckState };
VersionRowMode versionRowMode(bool isInstalling, std::optional<double> downloadProgress);

// The whole percent of a fraction, cut toward zero (0.999 → 99). The row and the cards use this one rule.
int percentOf(double fraction);

// An amount received, for a download whose size is unknown: whole MB (MiB) from 1 MB on, else whole KB
// ("312 MB", "640 KB"), cut toward zero.
QString receivedAmountText(qint64 bytes);

// What a running download shows: the amount received while its size is unknown, else the whole
// percent ("312 MB", "45%").
QString downloadProgressText(double fraction, std::optional<qint64> unsizedBytes);

// The row's text for a state: "有新版本 v<version>", the failure card's title in downloadFailed ("下载失败",
// "安装失败" or "无法下载"), "v<current>" (not translated) or "检测中".
QString versionText(const VersionCheckState& state, const QString& currentVersion);
// The image name of the row's button in a state ("vision_download", "vision_down_failed",
// "vision_default", "vision_check").
QString versionButtonImage(VersionCheckState::Kind kind);

// The failure card's title ("下载失败", "安装失败", or "无法下载" for a refused offer) and message;
// `detail` (the package manager's last line) follows the installer error's message.
struct UpdateFailureText {
    QString title;
    QString message;
};
UpdateFailureText updateFailureText(UpdateFailure failure, const QString& detail = {});

// The main button of the update cards: "安装中..." while installing, else "下载中 N%" while a progress is
// set ("下载中 312 MB" while the download's size is unknown), else the given title.
QString updateButtonLabel(bool isInstalling, std::optional<double> downloadProgress, const QString& title,
                          std::optional<qint64> unsizedBytes = std::nullopt);

} // namespace tn
