// The settings page with a real update center against the fake service and its storage.
#include "account/account_fixture.h"
#include "account/json_decoding.h"
#include "support/fake_installer_backend.h"
#include "support/fake_object_storage.h"
#include "support/images.h"
#include "support/keys.h"
#include "support/log_capture.h"
#include "support/screenshots.h"
#include "ui/kit/assets.h"
#include "ui/kit/avatar_view.h"
#include "ui/kit/key_repeat_guard.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/symbol_button.h"
#include "ui/kit/ui_style.h"
#include "ui/settings/permission_banner.h"
#include "ui/settings/settings_tab_view.h"
#include "ui/settings/version_row.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_cards.h"
#include "updater/update_download_center.h"

#include <QCryptographicHash>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tn;
using namespace tn::test;

namespace {

// Path of the version-check endpoint; tests enqueue answers on the fake service for it and count
// the requests made to it.
const QString kCheck = QStringLiteral("/api/v1/pc_upgrade/check");

// Builds a real UpdateDownloadCenter on in-memory settings, a fake installer and relauncher, and
// service clients aimed at the fake service. It also builds a settings page on that center. Tests
// throw pages away and build new ones against the same center, so the center's state is what
// carries over.
class SettingsPageTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        storeToken(QStringLiteral("tok-1"));
        UpdateDownloadCenter::Dependencies deps;
        deps.settings = settings.get();
        deps.makeServiceClient = [this] { return std::make_unique<ServiceClient>(serviceConfig()); };
        deps.appSupport = [this] { return home.filePath(QStringLiteral("Tarnovelle")); };
        // Reports 1 TiB free (1 << 40 bytes) for any path, so no download is refused for lack of
        // disk space.
        deps.availableBytes = [](const QString&) { return std::optional<qint64>(qint64(1) << 40); };
        deps.installer = installer;
        deps.relauncher = std::make_shared<FakeRelauncher>();
        deps.applicationPath = QStringLiteral("/usr/bin/tarnovelle");
        // terminate does nothing, so a step that would quit the application leaves the test
        // process running.
        deps.terminate = [] {};
        center = std::make_unique<UpdateDownloadCenter>(deps);
        page = makePage();
    }

    std::unique_ptr<SettingsTabV2View> makePage()
    {
        // The empty braces leave the other dependencies at their defaults. The two callbacks only
        // count calls, so tests can assert that a click reached them.
        SettingsTabV2View::Dependencies deps{*center, {}, {}};
        deps.onLogout = [this] { ++logouts; };
        deps.onRequestAccessibilityPermission = [this] { ++permissionRequests; };
        deps.currentVersion = QStringLiteral("1.0.0");
        auto p = std::make_unique<SettingsTabV2View>(deps);
        // 752×600 fixes the layout that the position checks and screenshots rely on.
        p->resize(752, 600);
        p->setProfile(QStringLiteral("测试用户"), QString());
        p->show();
        return p;
    }

    // Stores package in the fake object storage as App.deb and returns a check answer offering
    // version 2.0.1 of it. The size is sent as a decimal string. The checksum is the package's MD5
    // in hex when goodChecksum is true, otherwise a fixed string.
    QJsonObject offer(bool force, const QByteArray& package = "pkg", bool goodChecksum = true)
    {
        fake.storage().putObject(QStringLiteral("App.deb"), package);
        return {{QStringLiteral("has_update"), true},
                {QStringLiteral("version"), QStringLiteral("2.0.1")},
                {QStringLiteral("download_url"), fake.storage().objectUrl(QStringLiteral("App.deb"))},
                {QStringLiteral("package_size"), QString::number(package.size())},
                {QStringLiteral("package_md5"), goodChecksum ? QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex())
                                                             : QStringLiteral("00000000000000000000000000000000")},
                {QStringLiteral("force_update"), force},
                {QStringLiteral("changelog"), QStringLiteral("修复 **崩溃** 问题")}};
    }

    // Runs a manual check against the given answer and waits for its end.
    void check(const FakeReply& reply)
    {
        // The answer is enqueued before checkVersion so the request finds it. The state must
        // already be checking right after the call; only then does the wait cover the round trip.
        fake.enqueue("POST", kCheck, reply);
        page->checkVersion();
        ASSERT_EQ(page->versionCheckState().kind, VersionCheckState::checking);
        ASSERT_TRUE(waitFor([&] { return page->versionCheckState().kind != VersionCheckState::checking; }));
    }

    // Finds a button in the page's current popup by its label. It returns null when no popup layer
    // exists or no button has that text.
    PlainButton* popupButton(const QString& text) const
    {
        if (!page->popupLayer()) {
            return nullptr;
        }
        for (PlainButton* b : page->popupLayer()->findChildren<PlainButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }

    // Temporary home directory under which the center keeps its application-support files.
    QTemporaryDir home;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<FakeInstallerBackend> installer = std::make_shared<FakeInstallerBackend>();
    std::unique_ptr<UpdateDownloadCenter> center;
    std::unique_ptr<SettingsTabV2View> page;
    int logouts = 0;
    int permissionRequests = 0;
    // Captures log messages, so tests can compare the messages returned for 升级 with the warning
    // they expect.
    LogCapture log;
};

} // namespace

TEST_F(SettingsPageTest, ProfileRowShowsPlainNicknameAndAvatarOrItsPlaceholder)
{
    EXPECT_EQ(page->shownNickname(), "测试用户");
    saveScreenshots(*page, QStringLiteral("settings-idle"));
    // An empty nickname falls back to Username, and an address that is not a URL gives no avatar
    // image.
    page->setProfile(QString(), QStringLiteral("not a url"));
    EXPECT_EQ(page->shownNickname(), "Username");
    EXPECT_FALSE(page->showsAvatarImage());
    page->setProfile(QStringLiteral("<b>粗体</b>"), fake.storage().objectUrl(QStringLiteral("missing.png")));
    // The nickname is shown as plain text: the tags come back unchanged instead of being rendered
    // as bold.
    EXPECT_EQ(page->shownNickname(), "<b>粗体</b>");
    // The predicate never holds, so this simply waits 200 ms, giving the load of the missing
    // object time to fail before the check.
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(page->showsAvatarImage()); // a failed load keeps the placeholder

    fake.storage().putObject(QStringLiteral("a.png"), encodedImage("PNG", {88, 88}, QColor(255, 170, 60)));
    page->setProfile(QStringLiteral("手机用户"), fake.storage().objectUrl(QStringLiteral("a.png")));
    ASSERT_TRUE(waitFor([&] { return page->showsAvatarImage(); }));
    saveScreenshots(*page, QStringLiteral("settings-avatar"));
    page->setProfile(QStringLiteral("手机用户"), QString());
    EXPECT_FALSE(page->showsAvatarImage());
    // The placeholder is the "user-icon" image filling the circle, in the tertiary text colour.
    auto* avatar = page->findChild<AvatarView*>();
    ASSERT_NE(avatar, nullptr);
    ASSERT_TRUE(Assets::has(QStringLiteral("user-icon")));
    // Renders the avatar into a transparent image and paints the icon directly into a second one
    // of the same size. Pixel equality proves the placeholder is exactly that icon over the whole
    // rect in the tertiary colour.
    QImage shown(avatar->size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    avatar->render(&shown, {}, {}, QWidget::RenderFlags());
    QImage expected(shown.size(), shown.format());
    expected.fill(Qt::transparent);
    {
        QPainter p(&expected);
        Assets::paint(QStringLiteral("user-icon"), p, QRectF(QPointF(0, 0), QSizeF(avatar->size())),
                      UiStyle::tertiary(avatar));
    }
    EXPECT_EQ(shown, expected);

    // The logout button only calls the onLogout dependency, which the fixture counts.
    QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("logoutButton")), Qt::LeftButton);
    EXPECT_EQ(logouts, 1);
}

TEST_F(SettingsPageTest, TheBannerShowsWhileAccessibilityIsMissingAndClosesUntilTheSectionIsBuiltAgain)
{
    EXPECT_FALSE(page->permissionBanner());
    // The version row's top with no banner, used as the baseline for measuring how the banner
    // moves it.
    const int rowTop = page->versionRow()->mapTo(page.get(), QPoint(0, 0)).y();
    page->setAccessibilityAuthorized(false);
    processEvents();
    ASSERT_TRUE(page->permissionBanner());
    // A shown banner pushes the version row further down.
    EXPECT_GT(page->versionRow()->mapTo(page.get(), QPoint(0, 0)).y(), rowTop);
    saveScreenshots(*page, QStringLiteral("settings-banner"));
    QTest::mouseClick(page->permissionBanner()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(permissionRequests, 1);

    QTest::mouseClick(page->permissionBanner()->closeButton(), Qt::LeftButton);
    // The same missing state, reported again after the close, must not reopen the banner.
    page->setAccessibilityAuthorized(false); // the same input again
    processEvents();
    EXPECT_FALSE(page->permissionBanner()->isVisible());
    // A closed banner keeps its section, so the row rests 16 px below the baseline rather than
    // back on it.
    EXPECT_EQ(page->versionRow()->mapTo(page.get(), QPoint(0, 0)).y(), rowTop + 16); // only the section's inset stays

    // Authorizing removes the section entirely and the row returns to the baseline. A later
    // missing state builds a fresh section whose banner shows again despite the earlier close.
    page->setAccessibilityAuthorized(true);
    processEvents();
    EXPECT_FALSE(page->permissionBanner());
    EXPECT_EQ(page->versionRow()->mapTo(page.get(), QPoint(0, 0)).y(), rowTop);
    page->setAccessibilityAuthorized(false);
    ASSERT_TRUE(page->permissionBanner());
    EXPECT_TRUE(page->permissionBanner()->isBannerVisible());
}

TEST_F(SettingsPageTest, TheManualCheckAnswersWithAPopupOrTheUpdateAndItsCard)
{
    struct Case {
        const char* name;
        FakeReply reply;
        SettingsTabV2View::Popup popup;
        const char* rowText;
        const char* warning;
    };
    // An optional offer with the checksum field removed; the center must refuse it when it
    // arrives.
    QJsonObject withoutChecksum = offer(false);
    withoutChecksum.remove(QStringLiteral("package_md5"));
    const Case cases[] = {
        {"500", FakeReply::text("oops", 500), SettingsTabV2View::Popup::CheckFailed, "v1.0.0",
         "pc_upgrade/check 失败：请求失败(status=500) body=oops"},
        {"not json", FakeReply::text("<html>"), SettingsTabV2View::Popup::CheckFailed, "v1.0.0",
         "pc_upgrade/check 失败：无法解析版本检查结果：<html>"},
        {"no fields", FakeReply::json({}), SettingsTabV2View::Popup::LatestVersion, "v1.0.0", nullptr},
        // Judged as it arrives: the row offers no download, the failure card says why.
        {"no checksum", FakeReply::json(withoutChecksum), SettingsTabV2View::Popup::None, "无法下载",
         "更新 v2.0.1 无法下载：服务端未返回 packageMd5，拒绝下载未经校验的安装包"},
        {"optional", FakeReply::json(offer(false)), SettingsTabV2View::Popup::None, "有新版本 v2.0.1", nullptr},
    };
    // Each case gets a fresh page and a cleared log. After every check, whatever its result, the
    // row stops spinning and its button is enabled again.
    for (const auto& c : cases) {
        page = makePage();
        log.clear();
        check(c.reply);
        EXPECT_EQ(page->shownPopup(), c.popup) << c.name;
        EXPECT_EQ(page->versionRow()->stateText(), QString::fromUtf8(c.rowText)) << c.name;
        EXPECT_EQ(page->versionRow()->spinDegrees(), 0) << c.name;
        EXPECT_TRUE(page->versionRow()->button()->isEnabled()) << c.name;
        // Cases with a warning must log exactly that one message under 升级; the others must log
        // none.
        EXPECT_EQ(log.messages(QStringLiteral("升级")), c.warning ? QStringList{QString::fromUtf8(c.warning)} : QStringList()) << c.name;
        saveScreenshots(*page, QStringLiteral("settings-check-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
    // After the loop the center still holds the last case's optional offer, with its version and
    // changelog.
    EXPECT_TRUE(center->showOptionalUpdate.get());
    EXPECT_FALSE(center->showForceUpdate.get());
    EXPECT_EQ(center->pendingVersion, "2.0.1");
    EXPECT_EQ(center->pendingChangelog, "修复 **崩溃** 问题");

    // A forced update shows in the row and opens the forced card.
    page = makePage();
    // The forced offer shows the same row text as the optional one; the difference is which card
    // the center opens.
    check(FakeReply::json(offer(true)));
    EXPECT_EQ(page->versionRow()->stateText(), "有新版本 v2.0.1");
    EXPECT_TRUE(center->showForceUpdate.get());
}

TEST_F(SettingsPageTest, DuringACheckTheButtonTurnsAndIsDisabledAndRetryStartsAgain)
{
    // The 503 answer is delayed 400 ms, so the checking state can be observed, screenshotted and
    // clicked while it lasts.
    fake.enqueue("POST", kCheck, FakeReply::text("busy", 503).after(400));
    page->checkVersion();
    EXPECT_EQ(page->versionRow()->stateText(), "检测中");
    EXPECT_EQ(page->versionRow()->button()->symbol(), "vision_check");
    EXPECT_FALSE(page->versionRow()->button()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return page->versionRow()->spinDegrees() > 0; }));
    saveScreenshots(*page, QStringLiteral("settings-checking"));
    // A click while checking is ignored: the count below shows only one request reached the
    // service.
    QTest::mouseClick(page->versionRow()->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page->shownPopup() == SettingsTabV2View::Popup::CheckFailed; }));
    EXPECT_EQ(fake.count(kCheck), 1);
    EXPECT_EQ(page->versionRow()->spinDegrees(), 0);

    // Retry closes the failure popup and starts a second check at once; its answer ends in the
    // latest-version popup.
    QTest::mouseClick(popupButton(QStringLiteral("重试")), Qt::LeftButton);
    EXPECT_EQ(page->shownPopup(), SettingsTabV2View::Popup::None);
    EXPECT_EQ(page->versionCheckState().kind, VersionCheckState::checking);
    ASSERT_TRUE(waitFor([&] { return page->shownPopup() == SettingsTabV2View::Popup::LatestVersion; }));
    EXPECT_EQ(fake.count(kCheck), 2);
    saveScreenshots(*page, QStringLiteral("settings-popup-latest"));
    // A click on the dimmed area closes the popup and changes nothing else.
    QTest::mouseClick(page->popupLayer(), Qt::LeftButton, {}, QPoint(10, 10));
    processEvents();
    EXPECT_EQ(page->shownPopup(), SettingsTabV2View::Popup::None);
    EXPECT_EQ(page->versionRow()->stateText(), "v1.0.0");
}

TEST_F(SettingsPageTest, AFailureShowsTheSameRowAndCardWhicheverWayItsDownloadStarted)
{
    // UpdateCards runs the card actions, such as download and retry, on the same center the page
    // shows.
    UpdateCards cards({*center, {}});
    struct Case {
        const char* name;
        bool fromRow;             // else from the optional card's "下载"
        std::optional<int> exit;  // the installer's exit status; none: the checksum fails
        const char* rowText;
        const char* cardText;
    };
    const Case cases[] = {
        {"row, wrong package", true, std::nullopt, "下载失败", "安装包与更新信息不符，已删除，请稍后重试"},
        {"card, wrong package", false, std::nullopt, "下载失败", "安装包与更新信息不符，已删除，请稍后重试"},
        {"row, authorization refused", true, 126, "安装失败", "未获得管理员授权，更新未安装"},
        {"card, authorization refused", false, 126, "安装失败", "未获得管理员授权，更新未安装"},
    };
    for (const auto& c : cases) {
        page = makePage();
        // The checksum is wrong only in the cases without an exit status. Those cases fail at
        // verification, while the others reach the installer.
        check(FakeReply::json(offer(false, "package", c.exit.has_value())));
        if (c.fromRow) {
            QTest::mouseClick(page->versionRow()->button(), Qt::LeftButton); // "有新版本": download
        } else {
            cards.downloadOptionalUpdateAction();
        }
        if (c.exit) {
            ASSERT_TRUE(waitFor([&] { return installer->isRunning(); })) << c.name;
            // Ends the fake installation with the case's exit status; the expected texts for 126
            // are the ones for refused authorization.
            installer->finish(*c.exit);
        }
        ASSERT_TRUE(waitFor([&] { return center->showDownloadFailed.get(); })) << c.name;
        EXPECT_EQ(page->versionRow()->stateText(), QString::fromUtf8(c.rowText)) << c.name;
        EXPECT_EQ(page->versionRow()->button()->symbol(), "vision_down_failed") << c.name;
        EXPECT_EQ(page->shownPopup(), SettingsTabV2View::Popup::None) << c.name; // the window's card, no second one
        // Both routes to a download must leave the center with the same failure text for its one
        // card.
        EXPECT_EQ(center->lastFailureText().message, QString::fromUtf8(c.cardText)) << c.name;
        saveScreenshots(*page, QStringLiteral("settings-failed-") + QString::fromLatin1(c.name).replace(QLatin1String(", "), QLatin1String("-")).replace(QLatin1Char(' '), QLatin1Char('-')));

        // With the card closed the row keeps saying so, and its button opens the card again.
        center->showDownloadFailed.set(false);
        EXPECT_EQ(page->versionRow()->stateText(), QString::fromUtf8(c.rowText)) << c.name;
        // Storage records are cleared, so the empty request list below proves the failure row's
        // button reopens the card without starting a new download.
        fake.storage().clearRecords();
        QTest::mouseClick(page->versionRow()->button(), Qt::LeftButton);
        EXPECT_TRUE(center->showDownloadFailed.get()) << c.name;
        EXPECT_TRUE(fake.storage().requestLines().isEmpty()) << c.name;
        center->showDownloadFailed.set(false);
    }

    // The card's "重新下载" is the one way to try again; while it runs the row shows its progress.
    fake.storage().delivery = {true, 2, 50};
    cards.retryDownloadAction();
    EXPECT_EQ(page->versionRow()->mode(), VersionRowMode::Progress);
    center->cancelDownload();
    fake.storage().delivery = {};
}

TEST_F(SettingsPageTest, APageBuiltAfterAnOfferOrAFailureShowsItInItsRow)
{
    UpdateCards cards({*center, {}});
    // Decodes a check answer into PCUpgradeCheckResponse and unwraps it, so offers reach the
    // center directly without a request or a page.
    const auto answer = [&](QJsonObject fields) {
        return PCUpgradeCheckResponse::decode(JsonFields(fields)).value();
    };
    QJsonObject withoutChecksum = offer(false);
    withoutChecksum.remove(QStringLiteral("package_md5"));
    QJsonObject tooLarge = offer(true);
    // 1100 << 20 is 1,153,433,600 bytes (1100 MiB), over the 1 GiB limit, so this forced offer is
    // refused as too large.
    tooLarge[QStringLiteral("package_size")] = QString::number(qint64(1100) << 20);
    struct Case {
        const char* name;
        std::function<void()> before; // what happened before the page was built
        const char* rowText;
        const char* symbol;
    };
    const Case cases[] = {
        {"refused at start", [&] { center->offerUpdate(answer(withoutChecksum)); }, "无法下载", "vision_down_failed"},
        {"too large at start", [&] { center->offerUpdate(answer(tooLarge)); }, "无法下载", "vision_down_failed"},
        {"offer cancelled on its card",
         [&] {
             center->offerUpdate(answer(offer(false)));
             // Dismissing the optional card keeps the offer, so a page built later still shows it
             // in its row.
             cards.dismissUpdateCard(center->showOptionalUpdate);
         },
         "有新版本 v2.0.1", "vision_download"},
        {"installation failed after its card's download",
         [&] {
             center->offerUpdate(answer(offer(false)));
             cards.downloadOptionalUpdateAction();
             ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
             installer->finish(1);
             // The failure card is closed before the page exists, yet the row must still show the
             // failed installation.
             cards.dismissUpdateCard(center->showDownloadFailed);
         },
         "安装失败", "vision_down_failed"},
        {"offer withdrawn since",
         [&] {
             center->offerUpdate(answer(offer(false)));
             // Withdrawing the offer returns a later page's row to the plain current version with
             // the default symbol.
             center->noUpdateOffered();
         },
         "v1.0.0", "vision_default"},
    };
    for (const auto& c : cases) {
        // The old page is destroyed before the event happens, so whatever the new page shows must
        // come from state the center keeps.
        page.reset();
        c.before();
        processEvents();
        page = makePage();
        EXPECT_EQ(page->versionRow()->stateText(), QString::fromUtf8(c.rowText)) << c.name;
        EXPECT_EQ(page->versionRow()->button()->symbol(), QString::fromUtf8(c.symbol)) << c.name;
    }
    // The offer's row downloads it, the failure's opens its card.
    center->offerUpdate(answer(offer(false)));
    // The optional card is closed, so the download below is started by the row's button and not by
    // the card.
    center->showOptionalUpdate.set(false);
    page = makePage();
    // Changes delivery so the download is still in progress when the row's mode is read, and
    // restores it after cancelling.
    fake.storage().delivery = {true, 1, 50};
    QTest::mouseClick(page->versionRow()->button(), Qt::LeftButton);
    EXPECT_EQ(page->versionRow()->mode(), VersionRowMode::Progress);
    center->cancelDownload();
    fake.storage().delivery = {};
}

TEST_F(SettingsPageTest, AnOfferThatCannotBeDownloadedSafelyGetsNoDownloadButtonUntilASoundOneArrives)
{
    QJsonObject forcedWithoutChecksum = offer(true);
    forcedWithoutChecksum.remove(QStringLiteral("package_md5"));
    // A forced offer without a checksum is refused: the failure card opens instead of the
    // forced-update card.
    check(FakeReply::json(forcedWithoutChecksum));
    EXPECT_EQ(page->versionRow()->stateText(), "无法下载");
    EXPECT_EQ(page->versionRow()->button()->symbol(), "vision_down_failed");
    EXPECT_TRUE(center->showDownloadFailed.get());
    EXPECT_FALSE(center->showForceUpdate.get());
    saveScreenshots(*page, QStringLiteral("settings-refused"));
    center->showDownloadFailed.set(false);

    // The row's button asks again rather than download: the same answer shows the same card.
    fake.storage().clearRecords();
    fake.enqueue("POST", kCheck, FakeReply::json(forcedWithoutChecksum));
    // The refused row's button starts a new check rather than a download, so the empty request
    // list afterwards shows no package was fetched.
    QTest::mouseClick(page->versionRow()->button(), Qt::LeftButton);
    EXPECT_EQ(page->versionRow()->stateText(), "检测中");
    ASSERT_TRUE(waitFor([&] { return center->showDownloadFailed.get(); }));
    EXPECT_EQ(page->versionRow()->stateText(), "无法下载");
    EXPECT_TRUE(fake.storage().requestLines().isEmpty());
    EXPECT_FALSE(center->isDownloading.get());
    center->showDownloadFailed.set(false);

    // No update offered any more: nothing is left that cannot be downloaded.
    check(FakeReply::json({}));
    // An empty answer clears the refusal: the row returns to the current version and the
    // latest-version popup shows.
    EXPECT_EQ(page->versionRow()->stateText(), "v1.0.0");
    EXPECT_EQ(page->shownPopup(), SettingsTabV2View::Popup::LatestVersion);

    // A sound offer: the usual row and card.
    check(FakeReply::json(forcedWithoutChecksum));
    // A refused offer followed by a sound forced one: the new answer replaces the refusal, and the
    // forced card opens with no failure card.
    check(FakeReply::json(offer(true)));
    EXPECT_EQ(page->versionRow()->stateText(), "有新版本 v2.0.1");
    EXPECT_EQ(page->versionRow()->button()->symbol(), "vision_download");
    EXPECT_TRUE(center->showForceUpdate.get());
    EXPECT_FALSE(center->showDownloadFailed.get());
}

TEST_F(SettingsPageTest, ItsPopupsLieOverTheWholeWindowWhereNothingBesideThemReacts)
{
    QWidget window;
    window.resize(800, 600);
    int sidebarClicks = 0;
    auto* sidebar = new QPushButton(QStringLiteral("Connect"), &window);
    sidebar->setGeometry(12, 24, 136, 40);
    QObject::connect(sidebar, &QPushButton::clicked, [&] { ++sidebarClicks; });
    SettingsTabV2View::Dependencies deps{*center, {}, {}};
    deps.currentVersion = QStringLiteral("1.0.0");
    // popupHost makes the page parent its popup layer to the outer window, so the layer covers the
    // sidebar as well as the page.
    deps.popupHost = &window;
    auto* hosted = new SettingsTabV2View(deps, &window);
    // The page takes the right part of the window; the sidebar button at x 12 to 148 lies outside
    // it, to the left.
    hosted->setGeometry(161, 0, 639, 600);
    window.show();

    // A latest-version answer and a failed check must both open a popup that covers the window.
    for (const FakeReply& reply : {FakeReply::json({}), FakeReply::text("oops", 500)}) {
        fake.enqueue("POST", kCheck, reply);
        hosted->checkVersion();
        ASSERT_TRUE(waitFor([&] { return hosted->shownPopup() != SettingsTabV2View::Popup::None; }));
        DimmingLayer* layer = hosted->popupLayer();
        ASSERT_TRUE(layer && layer->isVisible());
        EXPECT_EQ(layer->parentWidget(), &window);
        EXPECT_EQ(layer->geometry(), window.rect());
        EXPECT_EQ(layer->card()->geometry().center(), window.rect().center());
        saveScreenshots(window, QStringLiteral("settings-popup-over-window"));
        // A click on the sidebar's button lands on the dimmed area: the popup closes, the button is untouched.
        const QPoint onSidebar = sidebar->geometry().center();
        // childAt at the sidebar button's centre must find the layer or one of its children, which
        // proves the layer lies above the button.
        QWidget* under = window.childAt(onSidebar);
        ASSERT_TRUE(under == layer || layer->isAncestorOf(under));
        // The click goes to whatever widget lies under that point, so it must close the popup
        // without reaching the sidebar button.
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&window, onSidebar));
        processEvents();
        EXPECT_EQ(hosted->shownPopup(), SettingsTabV2View::Popup::None);
        EXPECT_EQ(sidebarClicks, 0);
    }
    // The page's popup goes with the page.
    fake.enqueue("POST", kCheck, FakeReply::json({}));
    hosted->checkVersion();
    ASSERT_TRUE(waitFor([&] { return hosted->shownPopup() != SettingsTabV2View::Popup::None; }));
    // Deleting the page while its popup shows must hide the layer it put on the outer window,
    // which outlives the page.
    delete hosted;
    for (DimmingLayer* layer : window.findChildren<DimmingLayer*>()) {
        EXPECT_FALSE(layer->isVisible()); // only closed ones, waiting for their deletion
    }
}

TEST_F(SettingsPageTest, TheRowShowsTheInstallationBeforeTheProgressAndTheProgressBeforeTheState)
{
    // 0.999 shows as 99%, so the figure is rounded down and 100% appears only at 1.0.
    center->downloadProgress.set(0.999);
    EXPECT_EQ(page->versionRow()->mode(), VersionRowMode::Progress);
    EXPECT_EQ(page->versionRow()->percentText(), "99%");
    processEvents();
    saveScreenshots(*page, QStringLiteral("settings-downloading"));
    center->downloadProgress.set(1.0);
    EXPECT_EQ(page->versionRow()->percentText(), "100%");
    // A download whose size is unknown shows the amount received instead.
    center->unsizedDownloadBytes.set(qint64(312) << 20);
    EXPECT_EQ(page->versionRow()->percentText(), "312 MB");
    processEvents();
    saveScreenshots(*page, QStringLiteral("settings-downloading-unsized"));
    center->unsizedDownloadBytes.set(std::nullopt);
    // Installing takes precedence over the progress that is still set. Once both are cleared, the
    // row goes back to its check state.
    center->isInstalling.set(true);
    EXPECT_EQ(page->versionRow()->mode(), VersionRowMode::Installing);
    processEvents();
    saveScreenshots(*page, QStringLiteral("settings-installing"));
    center->isInstalling.set(false);
    center->downloadProgress.set(std::nullopt);
    EXPECT_EQ(page->versionRow()->mode(), VersionRowMode::CheckState);
}

TEST_F(SettingsPageTest, TheBarKeepsItsLengthWhileTheFigureBesideItGrows)
{
    auto* bar = page->versionRow()->findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    // Sets the unsized amount and the fraction, lets layout run, and returns the bar's width under
    // that state.
    const auto barWidthAt = [&](double fraction, std::optional<qint64> unsized) {
        center->unsizedDownloadBytes.set(unsized);
        center->downloadProgress.set(fraction);
        processEvents();
        return bar->width();
    };
    // Percent, then the amount of an unsized download up to the 1 GiB limit.
    const int percentWidth = barWidthAt(0.05, std::nullopt);
    // The bar at 100% must be as wide as at 5%, so the figure beside it keeps room for its widest
    // percentage.
    EXPECT_EQ(barWidthAt(1.0, std::nullopt), percentWidth);
    const int amountWidth = barWidthAt(0, qint64(1) << 20);
    for (const qint64 mib : {10, 312, 1024}) {
        // From 1 MB up to the 1024 MB limit, the amount's width never takes room from the bar.
        EXPECT_EQ(barWidthAt(0, mib << 20), amountWidth) << mib << " MB";
    }
}

TEST_F(SettingsPageTest, TheVersionButtonsFocusRingIsAWholeCircle)
{
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), 30000));
    auto* button = page->findChild<SymbolButton*>(QStringLiteral("versionButton"));
    ASSERT_TRUE(button);
    // Renders the button into a transparent image sized in device pixels for the given ratio, with
    // that ratio set on the image.
    const auto render = [&](qreal dpr) {
        QImage image(button->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        button->render(&image);
        return image;
    };
    const QImage plain[] = {render(1), render(2)};
    auto* logout = page->findChild<PlainButton*>(QStringLiteral("logoutButton"));
    logout->setFocus(Qt::OtherFocusReason);
    // Focus given by Tab is keyboard focus, which is what makes the ring show, unlike the mouse or
    // programmatic focus used before the plain render.
    QTest::keyClick(logout, Qt::Key_Tab); // the next in the page's order
    ASSERT_TRUE(button->hasFocus());
    const QImage ringed[] = {render(1), render(2)};
    for (int i = 0; i < 2; ++i) {
        // The ring passes through the middle of each of the four sides, not only near the corners.
        const int w = plain[i].width();
        const int h = plain[i].height();
        const auto drawnNear = [&](int cx, int cy) {
            // Searches a strip 3 pixels wide around (cx, cy), reaching 3 pixels per scale up and
            // down (6 at 2×), for any pixel the ring changed.
            for (int y = std::max(cy - 3 * (i + 1), 0); y <= std::min(cy + 3 * (i + 1), h - 1); ++y) {
                for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, w - 1); ++x) {
                    if (plain[i].pixel(x, y) != ringed[i].pixel(x, y)) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(drawnNear(w / 2, 0)) << "top at " << (i + 1) << "x";
        EXPECT_TRUE(drawnNear(w / 2, h - 1)) << "bottom at " << (i + 1) << "x";
        // Left and right: the same search, turned.
        const auto drawnBeside = [&](int cx) {
            for (int x = std::max(cx - 3 * (i + 1), 0); x <= std::min(cx + 3 * (i + 1), w - 1); ++x) {
                for (int y = h / 2 - 1; y <= h / 2 + 1; ++y) {
                    if (plain[i].pixel(x, y) != ringed[i].pixel(x, y)) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(drawnBeside(0)) << "left at " << (i + 1) << "x";
        EXPECT_TRUE(drawnBeside(w - 1)) << "right at " << (i + 1) << "x";
    }
}

TEST_F(SettingsPageTest, TabStopsOnlyWhereAFocusRingShows)
{
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), 30000));
    auto* logout = page->findChild<PlainButton*>(QStringLiteral("logoutButton"));
    logout->setFocus(Qt::OtherFocusReason);
    // Four Tab presses from the logout button must each land on a button; any other widget taking
    // focus fails and reports its class name.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(focused)) << (focused ? focused->metaObject()->className() : "none");
    }
}

TEST_F(SettingsPageTest, ACheckStartedFromTheKeyboardEndsWithTheFocusBackOnTheVersionButton)
{
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), 30000));
    auto* button = page->findChild<SymbolButton*>(QStringLiteral("versionButton"));
    auto* logout = page->findChild<PlainButton*>(QStringLiteral("logoutButton"));
    logout->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(logout, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    // The answer waits 100 ms, so the disabled checking state can be seen right after the key
    // press.
    fake.enqueue("POST", kCheck, FakeReply::json({}).after(100));
    // Space sent to the window reaches the focused version button and starts the check, as a click
    // would.
    QTest::keyClick(page->windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(button->isEnabled()); // checking
    ASSERT_TRUE(waitFor([&] { return page->shownPopup() == SettingsTabV2View::Popup::LatestVersion; }));
    // The popup moves the focus to its 知道了 button. Escape then closes it, and the focus must
    // return to the version button.
    EXPECT_EQ(QApplication::focusWidget(), popupButton(QStringLiteral("知道了")));
    QTest::keyClick(page->windowHandle(), Qt::Key_Escape);
    processEvents();
    EXPECT_EQ(page->shownPopup(), SettingsTabV2View::Popup::None);
    EXPECT_EQ(QApplication::focusWidget(), button);
}

// The card of an offer that cannot be downloaded, opened again from the row's button: a key held on its
// 知道了 closes it once, and the row's button, which has the focus again, sends no further check.
TEST_F(SettingsPageTest, AKeyHeldOnTheReopenedCardSendsNoFurtherCheck)
{
    KeyRepeatGuard repeats({.timedPairs = true}, nullptr); // as the application has it under X11
    (new UpdateCards({*center, [] {}}, page.get()))->attach(page.get());
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    auto* rowButton = page->findChild<SymbolButton*>(QStringLiteral("versionButton"));
    QJsonObject refused = offer(true);
    refused.remove(QStringLiteral("package_md5"));
    check(FakeReply::json(refused));
    // The refused forced offer opens the failure card, which each pass below closes and reopens
    // from the row's button.
    ASSERT_TRUE(center->showDownloadFailed.get());
    quint64 clock = KeyClock;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        for (const HeldKey how : {HeldKey::Marked, HeldKey::TimedPairs, HeldKey::PressesOnly}) {
            const std::string name = QKeySequence(key).toString().toStdString() + ", " + heldKeyName(how);
            // Each pass closes the card and gives the row's button the focus. It then taps Space
            // so the button's check gets the refused answer and reopens the card.
            center->showDownloadFailed.set(false);
            processEvents();
            rowButton->setFocus(Qt::TabFocusReason);
            fake.enqueue("POST", kCheck, FakeReply::json(refused));
            tapKey(page->windowHandle(), Qt::Key_Space, clock);
            ASSERT_TRUE(waitFor([&] { return center->showDownloadFailed.get(); }, 30000)) << name;
            processEvents();
            // Checks counted before the hold; a held key that got past the card to the row's
            // button would raise this count.
            const int checks = fake.count(kCheck);
            holdKey(page->windowHandle(), key, how, clock + 1000);
            // Moves the clock far past the hold, so each pass's key times lie well after the
            // previous pass's.
            clock += 100000;
            EXPECT_FALSE(center->showDownloadFailed.get()) << name;
            EXPECT_NE(page->versionCheckState().kind, VersionCheckState::checking) << name;
            EXPECT_EQ(fake.count(kCheck), checks) << name;
            EXPECT_EQ(QApplication::focusWidget(), rowButton) << name;
        }
    }
}

TEST_F(SettingsPageTest, ACheckThatEndsAfterThePageIsGoneStillReachesTheCenter)
{
    fake.enqueue("POST", kCheck, FakeReply::json(offer(false)).after(200));
    page->checkVersion();
    // The page is destroyed while the delayed check is still in flight; the new page shows only
    // the current version.
    page.reset();
    page = makePage();
    EXPECT_EQ(page->versionRow()->stateText(), "v1.0.0");
    // The answer still reaches the center after the page that asked for it is gone.
    ASSERT_TRUE(waitFor([&] { return center->showOptionalUpdate.get(); }));
    EXPECT_EQ(center->pendingVersion, "2.0.1");
    EXPECT_EQ(page->versionRow()->stateText(), "有新版本 v2.0.1"); // the center's offer, not the old page's check
}
