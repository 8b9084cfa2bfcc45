/*
 * Decides, before anything is fetched, whether an offered package may be downloaded, returning the
 * first reason to refuse or nothing at all. The checks run in a fixed order (address, checksum
 * present, checksum form, size), so an offer with several faults reports only the first of them.
 */
#include "updater/package_offer.h"

#include "updater/installer_downloader.h"

#include <QRegularExpression>
#include <QUrl>

namespace tn {

std::optional<PackageRefusal> judgePackageOffer(const QString& urlText, const QString& md5, qint64 packageSize, qint64 maxBytes)
{
    const QUrl url(urlText, QUrl::StrictMode);
    // A relative address such as "pkg.deb" is refused here, before checkAddress ever sees it.
    if (urlText.isEmpty() || !url.isValid() || url.isRelative()) {
        return PackageRefusal{UpdateFailure::PackageRefused, QStringLiteral("服务端未返回可用的安装包地址，拒绝下载")};
    }
    if (Result<void> allowed = InstallerDownloader::checkAddress(url); !allowed.ok()) {
        return PackageRefusal{UpdateFailure::PackageRefused, allowed.error().description};
    }
    if (md5.isEmpty()) {
        return PackageRefusal{UpdateFailure::PackageRefused, QStringLiteral("服务端未返回 packageMd5，拒绝下载未经校验的安装包")};
    }
    // Built once, on the first call; the anchors demand the whole string, so 31 or 33 digits fail.
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex32.match(md5).hasMatch()) {
        return PackageRefusal{UpdateFailure::PackageRefused,
                              QStringLiteral("服务端返回的 packageMd5 不是 32 位十六进制数，拒绝下载：") + md5.left(64)};
    }
    // An unannounced size (0 or less) passes whenever maxBytes is non-negative; the real body is
    // bounded later by the downloader.
    if (packageSize > maxBytes) {
        return PackageRefusal{UpdateFailure::PackageTooLarge, QStringLiteral("安装包大小超过上限，拒绝下载：%1 bytes").arg(packageSize)};
    }
    return std::nullopt;
}

} // namespace tn
