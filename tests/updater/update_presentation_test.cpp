/*
 * Checks the functions that turn update state into what the screen shows: the main button's label,
 * the version row's mode, text and image, the download progress text, and the running
 * application's version. Each test runs a table of cases through them and compares the exact
 * strings, so any change of wording must be made in the tables too.
 */
#include "updater/update_presentation.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(UpdatePresentation, ButtonLabelAndRowPreferInstallingThenProgress)
{
    struct Case {
        bool installing;
        std::optional<double> progress;
        const char* label;
        VersionRowMode mode;
    };
    // Installing wins over any progress. A progress value, even 0.0, gives a percentage. Only with
    // neither does the idle label passed in appear. 0.999 shows 99 because the percentage is
    // truncated, not rounded; likewise 0.29 × 100 is 28.999… in double arithmetic, so
    // percentOf(0.29) is 28.
    const Case cases[] = {
        {true, 0.5, "安装中...", VersionRowMode::Installing},
        {true, std::nullopt, "安装中...", VersionRowMode::Installing},
        {false, 0.5, "下载中 50%", VersionRowMode::Progress},
        {false, 0.0, "下载中 0%", VersionRowMode::Progress},
        {false, 0.999, "下载中 99%", VersionRowMode::Progress},
        {false, 1.0, "下载中 100%", VersionRowMode::Progress},
        {false, std::nullopt, "下载", VersionRowMode::CheckState},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updateButtonLabel(c.installing, c.progress, QStringLiteral("下载")), QString::fromUtf8(c.label));
        EXPECT_EQ(versionRowMode(c.installing, c.progress), c.mode);
    }
    // The fraction is cut toward zero after the multiplication, as the row and the cards both show it.
    EXPECT_EQ(percentOf(0.29), 28);
    EXPECT_EQ(percentOf(0.5), 50);
}

TEST(UpdatePresentation, ADownloadOfUnknownSizeShowsTheAmountReceivedInsteadOfAPercentage)
{
    constexpr qint64 MiB = 1024 * 1024;
    struct Case {
        double fraction;
        std::optional<qint64> unsized;
        const char* label; // the cards' main button
        const char* row;   // beside the row's progress bar
    };
    // A known byte count overrides the fraction. From 1 MiB up it is shown in whole MB, below that
    // in whole KB, both truncated: MiB − 1 is 1048575 bytes, 1023.999 KB, shown as 1023 KB, and
    // 1023 bytes show as 0 KB. Without a count the percentage returns.
    const Case cases[] = {
        {0.0, 312 * MiB + 5, "下载中 312 MB", "312 MB"},
        {0.0, MiB, "下载中 1 MB", "1 MB"},
        {0.0, MiB - 1, "下载中 1023 KB", "1023 KB"},
        {0.0, 1023, "下载中 0 KB", "0 KB"},
        {0.0, 0, "下载中 0 KB", "0 KB"},
        {0.0, 1024 * MiB, "下载中 1024 MB", "1024 MB"},
        {0.45, std::nullopt, "下载中 45%", "45%"},
        {0.0, std::nullopt, "下载中 0%", "0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updateButtonLabel(false, c.fraction, QStringLiteral("下载"), c.unsized), QString::fromUtf8(c.label));
        EXPECT_EQ(downloadProgressText(c.fraction, c.unsized), QString::fromUtf8(c.row));
    }
    // Installing still wins over a known byte count.
    EXPECT_EQ(updateButtonLabel(true, 0.0, QStringLiteral("下载"), 5 * MiB), "安装中...");
}

TEST(UpdatePresentation, VersionTextAndImageFollowTheState)
{
    const UpdatePackage package{QStringLiteral("2.0.1"), QStringLiteral("https://h/a.deb"), QStringLiteral("m"), 1024};
    // The image depends on the state's kind only, so every failure shares one image, while the row
    // text follows the failure.
    const std::tuple<VersionCheckState, const char*, const char*> cases[] = {
        {VersionCheckState::makeIdle(), "v1.0.0", "vision_default"},
        {VersionCheckState::makeChecking(), "检测中", "vision_check"},
        {VersionCheckState::makeHasUpdate(package), "有新版本 v2.0.1", "vision_download"},
        {VersionCheckState::makeDownloadFailed(package), "下载失败", "vision_down_failed"},
        // The row names the failure as its card does.
        {VersionCheckState::makeDownloadFailed(package, UpdateFailure::PackageWrong), "下载失败", "vision_down_failed"},
        {VersionCheckState::makeDownloadFailed(package, UpdateFailure::AuthenticationRefused), "安装失败", "vision_down_failed"},
        {VersionCheckState::makeDownloadFailed(package, UpdateFailure::InstallerError), "安装失败", "vision_down_failed"},
        {VersionCheckState::makeDownloadFailed(package, UpdateFailure::PackageRefused), "无法下载", "vision_down_failed"},
        {VersionCheckState::makeDownloadFailed(package, UpdateFailure::PackageTooLarge), "无法下载", "vision_down_failed"},
    };
    for (const auto& [state, text, image] : cases) {
        EXPECT_EQ(versionText(state, QStringLiteral("1.0.0")), QString::fromUtf8(text));
        EXPECT_EQ(versionButtonImage(state.kind), QString::fromUtf8(image));
    }
}

TEST(UpdatePresentation, CurrentVersionPrefersTheShortVersionThenTheBuild)
{
    // Leaves out any key whose value is an invalid QVariant, so a missing entry differs from an
    // empty string.
    const auto info = [](QVariant shortVersion, QVariant build) {
        QVariantMap m;
        if (shortVersion.isValid()) {
            m.insert(QStringLiteral("CFBundleShortVersionString"), shortVersion);
        }
        if (build.isValid()) {
            m.insert(QStringLiteral("CFBundleVersion"), build);
        }
        return m;
    };
    EXPECT_EQ(currentAppVersion(info(QStringLiteral("1.2.3"), QStringLiteral("77"))), "1.2.3");
    EXPECT_EQ(currentAppVersion(info(QString(), QStringLiteral("123"))), "123");
    EXPECT_EQ(currentAppVersion(info(QVariant(), QStringLiteral("123"))), "123");
    EXPECT_EQ(currentAppVersion(info(QVariant(), QVariant())), "0.0.1");
    // A short version that is not a string is not used, and an empty build string also falls
    // through to the default.
    EXPECT_EQ(currentAppVersion(info(12, QString())), "0.0.1");
    // The overload without a map must still yield some version.
    EXPECT_FALSE(currentAppVersion().isEmpty());
}
