// The update cards over a window, driven by a real update center against the fake service's storage.
#include "account/account_fixture.h"
#include "support/fake_installer_backend.h"
#include "support/fake_object_storage.h"
#include "support/screenshots.h"
#include "ui/kit/plain_button.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_cards.h"
#include "updater/update_download_center.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace tn;
using namespace tn::test;

namespace {

class UpdateCardsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        UpdateDownloadCenter::Dependencies deps;
        deps.settings = settings.get();
        deps.makeServiceClient = [this] { return std::make_unique<ServiceClient>(serviceConfig()); };
        deps.appSupport = [this] { return home.filePath(QStringLiteral("Tarnovelle")); };
        deps.availableBytes = [](const QString&) { return std::optional<qint64>(); };
        deps.installer = installer;
        deps.relauncher = std::make_shared<FakeRelauncher>();
        deps.processId = 4242;
        deps.applicationPath = QStringLiteral("/usr/bin/tarnovelle");
        deps.terminate = [this] { ++centerTerminations; };
        center = std::make_unique<UpdateDownloadCenter>(deps);

        window.resize(800, 600);
        auto* below = new QPushButton(QStringLiteral("Setting"), &window);
        below->setGeometry(20, 20, 120, 32);
        QObject::connect(below, &QPushButton::clicked, [this] { ++windowClicks; });
        cards = new UpdateCards({*center, [this] { ++terminations; }}, &window);
        cards->attach(&window);
        window.show();
    }

    void offer(const QString& version, const QString& changelog, const QByteArray& package, bool goodChecksum = true)
    {
        fake.storage().putObject(QStringLiteral("App.deb"), package);
        center->pendingVersion = version;
        center->pendingChangelog = changelog;
        center->pendingDownloadUrl = fake.storage().objectUrl(QStringLiteral("App.deb"));
        center->pendingMd5 = goodChecksum ? QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex())
                                          : QStringLiteral("0123456789abcdef0123456789abcdef");
        center->pendingPackageSize = package.size();
    }

    // The shown card of that name (a closed one may wait for its deletion).
    PopupCard* card(const char* name) const
    {
        for (PopupCard* c : window.findChildren<PopupCard*>(QString::fromLatin1(name))) {
            if (c->isVisibleTo(&window)) {
                return c;
            }
        }
        return nullptr;
    }
    PlainButton* button(const char* cardName, const QString& text) const
    {
        PopupCard* c = card(cardName);
        if (!c) {
            return nullptr;
        }
        for (PlainButton* b : c->findChildren<PlainButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // The card lying on top at the window's middle.
    QString topmost() const
    {
        QWidget* w = window.childAt(QPoint(400, 300));
        while (w && !qobject_cast<PopupCard*>(w)) {
            w = w->parentWidget();
        }
        return w ? w->objectName() : QString();
    }
    void tapDimmedArea(DimmingLayer* layer) { QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(60, 36)); }

    QTemporaryDir home;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<FakeInstallerBackend> installer = std::make_shared<FakeInstallerBackend>();
    std::unique_ptr<UpdateDownloadCenter> center;
    int centerTerminations = 0;
    int terminations = 0;
    int windowClicks = 0;
    QWidget window;
    UpdateCards* cards = nullptr;
};

} // namespace

TEST_F(UpdateCardsTest, CardsStackInTheirOrderAndOnlyTwoCanBeTappedAway)
{
    offer(QStringLiteral("2.0.1"), QStringLiteral("修复 **崩溃** 问题"), "pkg");
    center->showForceUpdate.set(true);
    center->showOptionalUpdate.set(true);
    EXPECT_EQ(topmost(), "optionalUpdateCard");
    saveScreenshots(window, QStringLiteral("cards-forced-and-optional"));
    center->showQuitConfirm.set(true);
    EXPECT_EQ(topmost(), "quitConfirmCard");
    center->showDownloadFailed.set(true);
    EXPECT_EQ(topmost(), "downloadFailedCard");
    saveScreenshots(window, QStringLiteral("cards-all-four"));

    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::DownloadFailed));
    processEvents();
    EXPECT_FALSE(center->showDownloadFailed.get());
    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::QuitConfirm));
    EXPECT_TRUE(center->showQuitConfirm.get());
    QTest::mouseClick(button("quitConfirmCard", QStringLiteral("继续下载")), Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(center->showQuitConfirm.get());
    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::OptionalUpdate));
    processEvents();
    EXPECT_FALSE(center->showOptionalUpdate.get());
    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::ForceUpdate));
    processEvents();
    EXPECT_TRUE(center->showForceUpdate.get());
    EXPECT_EQ(topmost(), "forceUpdateCard");
    EXPECT_EQ(windowClicks, 0);
    EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateCardsTest, DownloadClosesTheOptionalCardAndAFailedChecksumOpensTheFailureCard)
{
    offer(QStringLiteral("2.0.1"), {}, "package bytes", false);
    center->showOptionalUpdate.set(true);
    saveScreenshots(window, QStringLiteral("card-optional-no-changelog"));
    QTest::mouseClick(button("optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(center->showOptionalUpdate.get());
    EXPECT_TRUE(center->isDownloading.get());
    ASSERT_TRUE(waitFor([&] { return center->showDownloadFailed.get(); }));
    processEvents();
    EXPECT_EQ(topmost(), "downloadFailedCard");
    saveScreenshots(window, QStringLiteral("card-download-failed"));

    // "重新下载" starts the same download again, once.
    fake.storage().clearRecords();
    fake.storage().delivery = {true, 4, 30};
    QTest::mouseClick(button("downloadFailedCard", QStringLiteral("重新下载")), Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(center->showDownloadFailed.get());
    EXPECT_TRUE(center->isDownloading.get());
    center->showDownloadFailed.set(true); // a failure card still open from before
    processEvents();
    QTest::mouseClick(button("downloadFailedCard", QStringLiteral("重新下载")), Qt::LeftButton);
    EXPECT_TRUE(center->showDownloadFailed.get()); // nothing happens while a download runs
    ASSERT_TRUE(waitFor([&] { return !center->isDownloading.get(); }));
    EXPECT_EQ(fake.storage().requestLines().size(), 1);
}

TEST_F(UpdateCardsTest, TheMainButtonShowsProgressThenInstallingAndIsDisabledMeanwhile)
{
    offer(QStringLiteral("3.0"), QStringLiteral("性能优化"), QByteArray(4000, 'x'));
    center->showForceUpdate.set(true);
    PlainButton* now = button("forceUpdateCard", QStringLiteral("立即更新"));
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->isEnabled());
    saveScreenshots(window, QStringLiteral("card-forced"));

    center->downloadProgress.set(0.999);
    EXPECT_EQ(now->text(), "下载中 99%");
    EXPECT_FALSE(now->isEnabled());
    saveScreenshots(window, QStringLiteral("card-forced-downloading"));
    center->isInstalling.set(true);
    EXPECT_EQ(now->text(), "安装中...");
    saveScreenshots(window, QStringLiteral("card-forced-installing"));
    center->isInstalling.set(false);
    center->downloadProgress.set(std::nullopt);
    EXPECT_EQ(now->text(), "立即更新");

    // While the settings page's download runs, the optional card's buttons are disabled too.
    center->showOptionalUpdate.set(true);
    center->downloadProgress.set(0.5);
    EXPECT_EQ(button("optionalUpdateCard", QStringLiteral("下载中 50%"))->isEnabled(), false);
    EXPECT_EQ(button("optionalUpdateCard", QStringLiteral("取消"))->isEnabled(), false);
    saveScreenshots(window, QStringLiteral("card-optional-downloading"));
    center->downloadProgress.set(std::nullopt);
    center->showOptionalUpdate.set(false);

    // The forced card's "立即更新" downloads, verifies and installs; the card stays.
    QTest::mouseClick(now, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    processEvents();
    EXPECT_TRUE(center->showForceUpdate.get());
    EXPECT_EQ(button("forceUpdateCard", QStringLiteral("安装中..."))->isEnabled(), false);
}

TEST_F(UpdateCardsTest, QuitAndCancelStopsTheDownloadAndQuitsButWaitsForAnInstallation)
{
    offer(QStringLiteral("3.0"), {}, QByteArray(64 * 1024, 'q'));
    fake.storage().delivery = {true, 1024, 20};
    cards->updateNowAction();
    ASSERT_TRUE(center->isDownloading.get());
    center->showQuitConfirm.set(true);
    saveScreenshots(window, QStringLiteral("card-quit-confirm"));
    QTest::mouseClick(button("quitConfirmCard", QStringLiteral("确认退出并取消下载")), Qt::LeftButton);
    EXPECT_FALSE(center->showQuitConfirm.get());
    EXPECT_FALSE(center->isDownloading.get());
    EXPECT_FALSE(center->downloadProgress.get());
    EXPECT_EQ(terminations, 1);

    terminations = 0;
    fake.storage().delivery = {};
    cards->updateNowAction();
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    center->showQuitConfirm.set(true);
    processEvents();
    QTest::mouseClick(button("quitConfirmCard", QStringLiteral("确认退出并取消下载")), Qt::LeftButton);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(center->isInstalling.get());
    installer->finish(1, "Request dismissed");
    EXPECT_EQ(centerTerminations, 1); // the center quits once the installer has ended
    EXPECT_TRUE(center->showDownloadFailed.get());
}

TEST_F(UpdateCardsTest, TheChangelogKeepsItsInlineMarkdownAndScrollsPastItsHeight)
{
    offer(QStringLiteral("2.0.1"), QStringLiteral("修复 **崩溃** 问题\n# 标题\n<img src=\"file:///etc/hosts\">"), "p");
    center->showOptionalUpdate.set(true);
    auto* text = card("optionalUpdateCard")->findChild<QLabel*>(QStringLiteral("changelogText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().contains(QStringLiteral("<b>崩溃</b>")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("# 标题")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("&lt;img")));
    saveScreenshots(window, QStringLiteral("card-optional-changelog"));
    center->showOptionalUpdate.set(false);
    processEvents();

    QStringList lines;
    for (int i = 1; i <= 30; ++i) {
        lines << QStringLiteral("%1. 修复了一个在特定网络环境下连接手机失败的问题").arg(i);
    }
    offer(QStringLiteral("2.0.2"), lines.join(QLatin1Char('\n')), "p");
    center->showOptionalUpdate.set(true);
    auto* scroll = card("optionalUpdateCard")->findChild<QScrollArea*>(QStringLiteral("changelogScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->height(), 160);
    EXPECT_LE(card("optionalUpdateCard")->height(), 600);
    saveScreenshots(window, QStringLiteral("card-optional-long-changelog"));
}
