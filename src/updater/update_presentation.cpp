/*
 * Turns the updater's state into what the settings page's version row and the update cards show:
 * the running version, the row's mode, the progress texts, the row's text and button image, the
 * cards' main button label and the failure card's title and message. Every function is free and
 * keeps no state. The row and the cards both round through percentOf and receivedAmountText, so
 * they always show the same number.
 */
#include "updater/update_presentation.h"

#include "core/app_info.h"
#include "core/localize.h"

#include <algorithm>

namespace tn {

QString currentAppVersion(const QVariantMap& info)
{
    // Keys are tried in order; a value that is missing, empty or not a QString is skipped and the
    // next key is tried.
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        const QVariant value = info.value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return QStringLiteral("0.0.1");
}

QString currentAppVersion()
{
    return currentAppVersion(bundleInfo());
}

VersionRowMode versionRowMode(bool isInstalling, std::optional<double> downloadProgress)
{
    // Installing wins even while a progress value is still set.
    if (isInstalling) {
        return VersionRowMode::Installing;
    }
    if (downloadProgress) {
        return VersionRowMode::Progress;
    }
    return VersionRowMode::CheckState;
}

int percentOf(double fraction)
{
    // The cast cuts toward zero: 0.456 gives 45.6, which becomes 45.
    return static_cast<int>(fraction * 100);
}

QString receivedAmountText(qint64 bytes)
{
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = 1024 * 1024;
    // A negative count shows as "0 KB". For example, 1,500,000 bytes is at least 1,048,576, so it
    // gives "1 MB". 900,000 bytes is below that, so 900,000 / 1024 = 878.9 gives "878 KB".
    const qint64 amount = std::max<qint64>(bytes, 0);
    if (amount >= kMB) {
        return QString::number(amount / kMB) + QStringLiteral(" MB");
    }
    return QString::number(amount / kKB) + QStringLiteral(" KB");
}

QString downloadProgressText(double fraction, std::optional<qint64> unsizedBytes)
{
    // While the size is unknown the fraction is ignored, since it stays at 0 then.
    if (unsizedBytes) {
        return receivedAmountText(*unsizedBytes);
    }
    return QString::number(percentOf(fraction)) + QLatin1Char('%');
}

bool isOfferRefusal(UpdateFailure failure)
{
    return failure == UpdateFailure::PackageRefused || failure == UpdateFailure::PackageTooLarge;
}

QString versionText(const VersionCheckState& state, const QString& currentVersion)
{
    switch (state.kind) {
    case VersionCheckState::hasUpdate: return Lf("有新版本 v%@", state.package.version);
    case VersionCheckState::downloadFailed: return updateFailureText(state.failure).title;
    case VersionCheckState::checking: return L("检测中");
    // idle breaks out to the fallback below, so the current version shows with a plain,
    // untranslated "v".
    case VersionCheckState::idle: break;
    }
    return QStringLiteral("v") + currentVersion;
}

QString versionButtonImage(VersionCheckState::Kind kind)
{
    switch (kind) {
    case VersionCheckState::hasUpdate: return QStringLiteral("vision_download");
    case VersionCheckState::downloadFailed: return QStringLiteral("vision_down_failed");
    case VersionCheckState::checking: return QStringLiteral("vision_check");
    case VersionCheckState::idle: break;
    }
    return QStringLiteral("vision_default");
}

QString updateButtonLabel(bool isInstalling, std::optional<double> downloadProgress, const QString& title,
                          std::optional<qint64> unsizedBytes)
{
    if (isInstalling) {
        return L("安装中...");
    }
    // Both values are needed: a byte count without a progress value falls through to the title.
    if (downloadProgress && unsizedBytes) {
        return Lf("下载中 %@", receivedAmountText(*unsizedBytes));
    }
    if (downloadProgress) {
        // The key keeps its printf form; the whole percent goes in place of "%lld", "%%" is a percent sign.
        QString text = L("下载中 %lld%%");
        // With the untranslated key and a progress of 0.456, this gives "下载中 45%".
        text.replace(QLatin1String("%lld"), QString::number(percentOf(*downloadProgress)));
        text.replace(QLatin1String("%%"), QLatin1String("%"));
        return text;
    }
    return title;
}

} // namespace tn

namespace tn {

UpdateFailureText updateFailureText(UpdateFailure failure, const QString& detail)
{
    const QString download = L("下载失败");
    const QString install = L("安装失败");
    const QString refused = L("无法下载");
    // Every case except InstallerError returns here; only the installer error uses the detail.
    switch (failure) {
    case UpdateFailure::Unreachable: return {download, L("无法连接服务器，请稍后重试")};
    case UpdateFailure::ServerError: return {download, L("服务器未能提供安装包，请稍后重试")};
    case UpdateFailure::RedirectLoop: return {download, L("下载地址重定向次数过多，请稍后重试")};
    case UpdateFailure::PackageRefused: return {refused, L("安装包信息不完整，无法安全下载")};
    case UpdateFailure::PackageTooLarge: return {refused, L("安装包超过大小上限，无法下载")};
    case UpdateFailure::PackageWrong: return {download, L("安装包与更新信息不符，已删除，请稍后重试")};
    case UpdateFailure::NoSpace: return {download, L("磁盘空间不足，无法下载安装包")};
    case UpdateFailure::CannotSave: return {download, L("无法保存安装包")};
    case UpdateFailure::InstallerMissing: return {install, L("找不到系统安装程序 pkexec，无法安装更新")};
    case UpdateFailure::AuthenticationRefused: return {install, L("未获得管理员授权，更新未安装")};
    case UpdateFailure::InstallerError: break;
    }
    QString message = L("安装程序出错，更新未安装");
    // An empty detail leaves the message alone; any other detail goes on a line of its own.
    if (!detail.isEmpty()) {
        message += QLatin1Char('\n') + detail;
    }
    return {install, message};
}

} // namespace tn
