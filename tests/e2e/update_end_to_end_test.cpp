// The update on one machine with real parts: dev-service offering packages, the settings page and the
// update cards over a window, the update center with the process installer running fake-installer in
// place of pkexec, and the relaunch helper waiting for a stand-in of the old process.
#include "account/service_client.h"
#include "core/secret_store.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"
#include "platform/linux/helper_relauncher.h"
#include "platform/linux/process_installer.h"
#include "support/e2e_processes.h"
#include "support/screenshots.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/symbol_button.h"
#include "ui/settings/settings_tab_view.h"
#include "ui/settings/version_row.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_cards.h"
#include "updater/update_download_center.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tn;
using namespace tn::test;

namespace {

QList<QByteArray> recordedArguments(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> args = f.readAll().split('\0');
    args.removeLast();
    return args;
}

PlainButton* buttonOn(QWidget& window, const char* cardName, const QString& text)
{
    for (PopupCard* card : window.findChildren<PopupCard*>(QString::fromLatin1(cardName))) {
        if (!card->isVisibleTo(&window)) {
            continue;
        }
        for (PlainButton* b : card->findChildren<PlainButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
    }
    return nullptr;
}

} // namespace

TEST(UpdateEndToEnd, OfferedPackagesAreCheckedDownloadedVerifiedInstalledAndTheAppRelaunches)
{
    DevServiceProcess dev{QStringLiteral(DEV_SERVICE_BIN)};
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    auto previousSettings = SettingsStore::installShared(SettingsStore::inMemory());
    SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-e2e"));

    QTemporaryDir home;
    const QString installerRecord = home.filePath(QStringLiteral("installer-argv"));
    const QString relaunchRecord = home.filePath(QStringLiteral("relaunched"));
    // The old process whose end the relaunch waits for.
    QProcess oldProcess;
    oldProcess.start(QStringLiteral("/bin/cat"), {});
    ASSERT_TRUE(oldProcess.waitForStarted());

    ProcessInstallerConfig installerConfig;
    installerConfig.program = QStringLiteral(FAKE_INSTALLER_BIN);
    installerConfig.argumentsBeforePath = {QStringLiteral("--record"), installerRecord, QStringLiteral("--")};
    UpdateDownloadCenter::Dependencies deps;
    deps.settings = &SettingsStore::shared();
    deps.makeServiceClient = [&] {
        ServiceClient::Config config = ServiceClient::defaultConfig();
        config.baseUrl = QUrl(dev.url());
        return std::make_unique<ServiceClient>(config);
    };
    deps.appSupport = [&] { return home.filePath(QStringLiteral("Tarnovelle")); };
    deps.availableBytes = [](const QString&) { return std::optional<qint64>(); };
    deps.installer = std::make_shared<ProcessInstaller>(installerConfig);
    deps.relauncher = std::make_shared<HelperRelauncher>(QStringLiteral(RELAUNCH_HELPER_BIN));
    deps.processId = oldProcess.processId();
    deps.applicationPath = QStringLiteral(FAKE_INSTALLER_BIN); // the "new version" records that it ran
    int terminations = 0;
    deps.terminate = [&] { ++terminations; };
    UpdateDownloadCenter center(deps);

    QWidget window;
    window.resize(800, 600);
    SettingsTabV2View::Dependencies pageDeps{center, {}, {}};
    pageDeps.currentVersion = QStringLiteral("1.0.0");
    auto* page = new SettingsTabV2View(pageDeps, &window);
    page->setGeometry(window.rect());
    page->setProfile(QStringLiteral("测试用户"), {});
    UpdateCards cards({center, [] {}});
    cards.attach(&window);
    window.show();
    const QString updates = home.filePath(QStringLiteral("Tarnovelle/Updates"));

    // A wrong checksum ends in the download-failed card, and the package is gone.
    ASSERT_EQ(dev.command(QStringLiteral("offer"), QStringLiteral("2.0.3 badmd5")).exitCode, 0);
    page->checkVersion();
    ASSERT_TRUE(waitFor([&] { return page->versionRow()->stateText() == QStringLiteral("有新版本 v2.0.3"); }));
    ASSERT_TRUE(center.showOptionalUpdate.get());
    QTest::mouseClick(buttonOn(window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return center.showDownloadFailed.get(); }, 10000));
    EXPECT_TRUE(QDir(updates).entryList(QDir::Files | QDir::Hidden).isEmpty());
    center.showDownloadFailed.set(false);

    // The right checksum: the download shows its progress, then the installer gets the package.
    ASSERT_EQ(dev.command(QStringLiteral("offer"), QStringLiteral("2.0.1")).exitCode, 0);
    page->checkVersion();
    ASSERT_TRUE(waitFor([&] { return page->versionRow()->stateText() == QStringLiteral("有新版本 v2.0.1"); }));
    QList<double> progress;
    auto subscription = center.downloadProgress.subscribeChanges([&](const std::optional<double>& p) {
        if (p) {
            progress << *p;
        }
    });
    // The relaunch helper inherits this; the relaunched stand-in records to it (the installer run names
    // its own record file).
    qputenv("FAKE_INSTALLER_RECORD", relaunchRecord.toUtf8());
    QTest::mouseClick(buttonOn(window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }, 15000)) << dev.output().toStdString();
    qunsetenv("FAKE_INSTALLER_RECORD");
    const QString package = updates + QStringLiteral("/Orvik_Pallinor_2.0.1.deb");
    EXPECT_EQ(recordedArguments(installerRecord), QList<QByteArray>{package.toUtf8()});
    EXPECT_TRUE(QFile::exists(package));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);

    // The new version starts once the old process has ended, not before (past the helper's first 2 s).
    EXPECT_FALSE(waitFor([&] { return QFile::exists(relaunchRecord); }, 2500));
    oldProcess.closeWriteChannel();
    ASSERT_TRUE(oldProcess.waitForFinished());
    EXPECT_TRUE(waitFor([&] { return QFile::exists(relaunchRecord); }, 5000));
    EXPECT_TRUE(recordedArguments(relaunchRecord).isEmpty()); // started without arguments

    // A forced update shows its card.
    ASSERT_EQ(dev.command(QStringLiteral("offer"), QStringLiteral("2.0.2 force")).exitCode, 0);
    page->checkVersion();
    ASSERT_TRUE(waitFor([&] { return center.showForceUpdate.get(); }));
    EXPECT_TRUE(buttonOn(window, "forceUpdateCard", QStringLiteral("立即更新")));
    saveScreenshots(window, QStringLiteral("e2e-forced-over-settings"));
    SettingsStore::installShared(previousSettings);
}
