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
#include "support/log_capture.h"
#include "support/screenshots.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/symbol_button.h"
#include "ui/settings/settings_tab_view.h"
#include "ui/settings/version_row.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_cards.h"
#include "updater/update_download_center.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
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

// The settings page and the update cards over one window, their center against dev-service and the
// process installer running fake-installer with the given arguments before the package; the relaunch
// waits for processId to end. Signed in, with settings in memory while the rig lives.
struct UpdateRig {
    explicit UpdateRig(const QStringList& installerArguments, qint64 processId = 1, InstallerDownloaderConfig download = {})
    {
        previousSettings = SettingsStore::installShared(settings);
        SecretStore::shared().write(Settings::AccessToken.key(), QStringLiteral("tok-e2e"));

        ProcessInstallerConfig installerConfig;
        installerConfig.program = QStringLiteral(FAKE_INSTALLER_BIN);
        installerConfig.argumentsBeforePath = installerArguments;
        UpdateDownloadCenter::Dependencies deps;
        deps.settings = &SettingsStore::shared();
        deps.makeServiceClient = [this] {
            ServiceClient::Config config = ServiceClient::defaultConfig();
            config.baseUrl = QUrl(dev.url());
            return std::make_unique<ServiceClient>(config);
        };
        deps.appSupport = [this] { return home.filePath(QStringLiteral("Tarnovelle")); };
        deps.availableBytes = [](const QString&) { return std::optional<qint64>(); };
        deps.installer = std::make_shared<ProcessInstaller>(installerConfig);
        deps.relauncher = std::make_shared<HelperRelauncher>(QStringLiteral(RELAUNCH_HELPER_BIN));
        deps.processId = processId;
        deps.applicationPath = QStringLiteral(FAKE_INSTALLER_BIN);
        deps.terminate = [this] { ++centerTerminations; };
        deps.download = download;
        center = std::make_unique<UpdateDownloadCenter>(deps);

        window.resize(800, 600);
        SettingsTabV2View::Dependencies pageDeps{*center, [this] { ++logouts; }, {}};
        pageDeps.currentVersion = QStringLiteral("1.0.0");
        page = new SettingsTabV2View(pageDeps, &window);
        page->setGeometry(window.rect());
        page->setProfile(QStringLiteral("测试用户"), {});
        cards = std::make_unique<UpdateCards>(UpdateCards::Dependencies{*center, [this] { ++quits; }});
        cards->attach(&window);
        window.show();
    }
    ~UpdateRig() { SettingsStore::installShared(previousSettings); }

    // Offers what dev-service is told and runs the settings page's check until the center has it.
    void offerAndCheck(const QString& words)
    {
        ASSERT_EQ(dev.command(QStringLiteral("offer"), words).exitCode, 0);
        page->checkVersion();
        ASSERT_TRUE(waitFor([&] { return page->versionCheckState().kind != VersionCheckState::checking; }));
        ASSERT_TRUE(page->versionCheckState().carriesPackage());
    }
    PopupCard* shownCard() const
    {
        for (PopupCard* card : window.findChildren<PopupCard*>()) {
            if (card->isVisibleTo(&window) && qobject_cast<UpdateCardOverlay*>(card->parentWidget())
                && card->parentWidget()->isVisibleTo(&window)) {
                return card;
            }
        }
        return nullptr;
    }
    // The shown card's name and its texts, title first.
    QStringList shownTexts() const
    {
        QStringList texts;
        if (PopupCard* card = shownCard()) {
            texts << card->objectName();
            for (QLabel* label : card->findChildren<QLabel*>()) {
                texts << label->text().remove(QLatin1Char('\n')); // as written, wherever its lines break
            }
        }
        return texts;
    }
    QStringList updatesFolder() const
    {
        return QDir(home.filePath(QStringLiteral("Tarnovelle/Updates"))).entryList(QDir::Files | QDir::Hidden);
    }

    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<SettingsStore> previousSettings;
    DevServiceProcess dev{QStringLiteral(DEV_SERVICE_BIN)};
    QTemporaryDir home;
    std::unique_ptr<UpdateDownloadCenter> center;
    QWidget window;
    SettingsTabV2View* page = nullptr;
    std::unique_ptr<UpdateCards> cards;
    int centerTerminations = 0;
    int quits = 0;
    int logouts = 0;
};

} // namespace

TEST(UpdateEndToEnd, OfferedPackagesAreCheckedDownloadedVerifiedInstalledAndTheAppRelaunches)
{
    QTemporaryDir records;
    const QString installerRecord = records.filePath(QStringLiteral("installer-argv"));
    const QString relaunchRecord = records.filePath(QStringLiteral("relaunched"));
    // The old process whose end the relaunch waits for.
    QProcess oldProcess;
    oldProcess.start(QStringLiteral("/bin/cat"), {});
    ASSERT_TRUE(oldProcess.waitForStarted());
    // The "new version" is fake-installer too: it records that it ran.
    UpdateRig rig({QStringLiteral("--record"), installerRecord, QStringLiteral("--")}, oldProcess.processId());
    DevServiceProcess& dev = rig.dev;
    ASSERT_FALSE(dev.url().isEmpty()) << dev.output().toStdString();
    UpdateDownloadCenter& center = *rig.center;
    SettingsTabV2View* page = rig.page;
    QWidget& window = rig.window;
    const int& terminations = rig.centerTerminations;
    const QString updates = rig.home.filePath(QStringLiteral("Tarnovelle/Updates"));

    // A wrong checksum ends in the download-failed card, and the package is gone.
    ASSERT_EQ(dev.command(QStringLiteral("offer"), QStringLiteral("2.0.3 badmd5")).exitCode, 0);
    page->checkVersion();
    ASSERT_TRUE(waitFor([&] { return page->versionRow()->stateText() == QStringLiteral("有新版本 v2.0.3"); }));
    ASSERT_TRUE(center.showOptionalUpdate.get());
    QTest::mouseClick(buttonOn(window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return center.showDownloadFailed.get(); }));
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
    ASSERT_TRUE(waitFor([&] { return terminations == 1; })) << dev.output().toStdString();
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
    EXPECT_TRUE(waitFor([&] { return QFile::exists(relaunchRecord); }));
    EXPECT_TRUE(recordedArguments(relaunchRecord).isEmpty()); // started without arguments

    // A forced update shows its card.
    ASSERT_EQ(dev.command(QStringLiteral("offer"), QStringLiteral("2.0.2 force")).exitCode, 0);
    page->checkVersion();
    ASSERT_TRUE(waitFor([&] { return center.showForceUpdate.get(); }));
    EXPECT_TRUE(buttonOn(window, "forceUpdateCard", QStringLiteral("立即更新")));
    saveScreenshots(window, QStringLiteral("e2e-forced-over-settings"));
}

TEST(UpdateEndToEnd, AForcedUpdateWithoutAChecksumIsRefusedAtOnceAndNothingOffersToTryIt)
{
    UpdateRig rig({QStringLiteral("--")});
    LogCapture log;
    rig.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window, 30000));
    rig.offerAndCheck(QStringLiteral("2.0.4 force nomd5"));

    // The check's answer is judged at once: the card says why, no "立即更新" comes first.
    EXPECT_EQ(rig.shownTexts(), QStringList({QStringLiteral("downloadFailedCard"), QStringLiteral("无法下载"),
                                             QStringLiteral("安装包信息不完整，无法安全下载")}));
    EXPECT_FALSE(rig.center->showForceUpdate.get());
    EXPECT_EQ(rig.page->versionRow()->stateText(), QStringLiteral("无法下载"));
    EXPECT_TRUE(log.contains(QStringLiteral("更新 v2.0.4 无法下载：服务端未返回 packageMd5，拒绝下载未经校验的安装包")));
    saveScreenshots(rig.window, QStringLiteral("e2e-forced-without-checksum"));

    // Tab goes round the card's two buttons, "知道了" and "退出"; the settings page below ("退出登录", the
    // version button) is never reached, and keys sent there are dropped.
    QStringList focused;
    for (int i = 0; i < 4; ++i) {
        QWidget* widget = QApplication::focusWidget();
        ASSERT_TRUE(widget && rig.shownCard()->isAncestorOf(widget)) << i;
        focused << static_cast<PlainButton*>(widget)->text();
        QTest::keyClick(widget, Qt::Key_Tab);
    }
    EXPECT_EQ(focused, QStringList({QStringLiteral("知道了"), QStringLiteral("退出"), QStringLiteral("知道了"), QStringLiteral("退出")}));
    QTest::keyClick(rig.page->findChild<QAbstractButton*>(QStringLiteral("logoutButton")), Qt::Key_Space);
    EXPECT_EQ(rig.logouts, 0);
    // Return presses the focused button, "知道了": the window is the user's again until the next check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    processEvents();
    EXPECT_EQ(rig.shownCard(), nullptr);

    // The row offers no download: its button asks again, and the same answer shows the same card.
    QTest::mouseClick(rig.page->versionRow()->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rig.shownTexts().value(1) == QStringLiteral("无法下载"); }));
    EXPECT_FALSE(buttonOn(rig.window, "downloadFailedCard", QStringLiteral("重新下载")));
    EXPECT_FALSE(log.containsPrefix(QStringLiteral("开始下载安装包：")));
    QTest::mouseClick(buttonOn(rig.window, "downloadFailedCard", QStringLiteral("退出")), Qt::LeftButton);
    EXPECT_EQ(rig.quits, 1);
    rig.center->showDownloadFailed.set(false);

    // The next check that offers a sound package brings the forced card back.
    rig.offerAndCheck(QStringLiteral("2.0.4 force"));
    EXPECT_EQ(rig.shownTexts().value(0), QStringLiteral("forceUpdateCard"));
    EXPECT_TRUE(buttonOn(rig.window, "forceUpdateCard", QStringLiteral("立即更新")));
    EXPECT_EQ(rig.page->versionRow()->stateText(), QStringLiteral("有新版本 v2.0.4"));
}

TEST(UpdateEndToEnd, ARefusedAuthenticationIsAnInstallationFailureAndItsPackageGoesWithItsCard)
{
    // pkexec's answer when the administrator's authentication dialog is dismissed.
    UpdateRig rig({QStringLiteral("--exit"), QStringLiteral("126"), QStringLiteral("--stderr"),
                   QStringLiteral("Error executing command as another user: Request dismissed\n"), QStringLiteral("--")});
    rig.offerAndCheck(QStringLiteral("2.0.1"));
    QTest::mouseClick(buttonOn(rig.window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rig.center->showDownloadFailed.get(); })) << rig.dev.output().toStdString();
    processEvents();
    EXPECT_EQ(rig.shownTexts(), QStringList({QStringLiteral("downloadFailedCard"), QStringLiteral("安装失败"),
                                             QStringLiteral("未获得管理员授权，更新未安装")}));
    saveScreenshots(rig.window, QStringLiteral("e2e-installation-refused"));
    EXPECT_EQ(rig.updatesFolder(), QStringList{QStringLiteral("Orvik_Pallinor_2.0.1.deb")});
    QTest::mouseClick(buttonOn(rig.window, "downloadFailedCard", QStringLiteral("取消")), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return rig.updatesFolder().isEmpty(); }));
    EXPECT_EQ(rig.centerTerminations, 0);
}

TEST(UpdateEndToEnd, APackageLargerThanAnnouncedStopsAtItsSizeAndIsCalledWrong)
{
    UpdateRig rig({QStringLiteral("--")});
    struct Case {
        const char* words;
        bool fromRow; // the version row's download button, else the optional card's "下载"
        const char* log; // the download's last word
    };
    // 3,000 MiB served for a package announced as 2 MiB: without a length the body is cut at 2 MiB; with
    // one, nothing of it is read. Whichever button started it, the same card and the same row follow.
    for (const Case c : {Case{"2.0.5 oversize nolength", false, "安装包超过了宣布的大小 2097152 bytes，已停止下载"},
                         Case{"2.0.5 oversize nolength", true, "安装包超过了宣布的大小 2097152 bytes，已停止下载"},
                         Case{"2.0.5 oversize", false, "安装包大小与更新信息不符：Content-Length=3145728000，应为 2097152"}}) {
        LogCapture log;
        rig.offerAndCheck(QString::fromLatin1(c.words));
        if (c.fromRow) {
            rig.center->showOptionalUpdate.set(false);
            QTest::mouseClick(rig.page->versionRow()->button(), Qt::LeftButton);
        } else {
            QTest::mouseClick(buttonOn(rig.window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
        }
        ASSERT_TRUE(waitFor([&] { return rig.center->showDownloadFailed.get(); })) << c.words;
        processEvents();
        EXPECT_EQ(rig.shownTexts(), QStringList({QStringLiteral("downloadFailedCard"), QStringLiteral("下载失败"),
                                                 QStringLiteral("安装包与更新信息不符，已删除，请稍后重试")}))
            << c.words;
        EXPECT_EQ(rig.page->versionRow()->stateText(), QStringLiteral("下载失败")) << c.words;
        // Over the whole window, centred on it.
        EXPECT_EQ(rig.shownCard()->parentWidget()->geometry(), rig.window.rect()) << c.words;
        EXPECT_EQ(rig.shownCard()->geometry().center(), rig.window.rect().center()) << c.words;
        EXPECT_TRUE(log.contains(QStringLiteral("下载失败：") + QString::fromUtf8(c.log))) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(rig.updatesFolder().isEmpty());
        rig.center->showDownloadFailed.set(false);
    }
}

TEST(UpdateEndToEnd, APackageAddressThatRedirectsToItselfFailsAndItsCardSaysSo)
{
    UpdateRig rig({QStringLiteral("--")});
    LogCapture log;
    rig.offerAndCheck(QStringLiteral("2.0.8 redirectloop"));
    QTest::mouseClick(buttonOn(rig.window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rig.center->showDownloadFailed.get(); }));
    processEvents();
    EXPECT_EQ(rig.shownTexts(), QStringList({QStringLiteral("downloadFailedCard"), QStringLiteral("下载失败"),
                                             QStringLiteral("下载地址重定向次数过多，请稍后重试")}));
    EXPECT_TRUE(log.contains(QStringLiteral("下载失败：重定向次数过多（超过 10 次）"))) << log.messages().join('\n').toStdString();
    EXPECT_EQ(rig.page->versionRow()->stateText(), QStringLiteral("下载失败"));
    saveScreenshots(rig.window, QStringLiteral("e2e-redirect-loop"));
    rig.center->showDownloadFailed.set(false);
}

TEST(UpdateEndToEnd, AServerThatOnlyTricklesFailsOnTheRateFloorAndAnUnsizedDownloadShowsItsAmount)
{
    {
        // The floor's window at 600 ms so the test does not wait for the real minute.
        InstallerDownloaderConfig download;
        download.rateWindow = Ms{600};
        UpdateRig rig({QStringLiteral("--")}, 1, download);
        LogCapture log;
        rig.offerAndCheck(QStringLiteral("2.0.7 trickle=1"));
        QTest::mouseClick(buttonOn(rig.window, "optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return rig.center->showDownloadFailed.get(); }));
        processEvents();
        EXPECT_EQ(rig.shownTexts(), QStringList({QStringLiteral("downloadFailedCard"), QStringLiteral("下载失败"),
                                                 QStringLiteral("无法连接服务器，请稍后重试")}));
        EXPECT_TRUE(log.containsPrefix(QStringLiteral("下载失败：下载速度过低：")));
        EXPECT_TRUE(waitFor([&] { return rig.updatesFolder().isEmpty(); }));
        rig.center->showDownloadFailed.set(false);
    }

    // Neither announced nor named by the answer: the row and the card show the amount received. The floor
    // keeps its real window: a slow answer on a loaded machine is not under test here.
    UpdateRig rig({QStringLiteral("--")});
    rig.offerAndCheck(QStringLiteral("2.0.8 nosize nolength slow"));
    rig.center->showOptionalUpdate.set(false);
    QTest::mouseClick(rig.page->versionRow()->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rig.page->versionRow()->percentText() == QStringLiteral("1 MB"); }))
        << rig.page->versionRow()->percentText().toStdString();
    EXPECT_EQ(rig.center->downloadProgress.get(), 0.0);
    saveScreenshots(rig.window, QStringLiteral("e2e-unsized-download"));
    rig.center->cancelDownload();
}
