// The update cards over a window, driven by a real update center against the fake service's storage.
#include "account/account_fixture.h"
#include "support/fake_installer_backend.h"
#include "support/fake_object_storage.h"
#include "support/keys.h"
#include "support/screenshots.h"
#include "ui/kit/key_repeat_guard.h"
#include "ui/kit/plain_button.h"
#include "ui/kit/ui_style.h"
#include "ui/update/changelog_view.h"
#include "ui/update/popup_card.h"
#include "ui/update/update_cards.h"
#include "updater/changelog_text.h"
#include "updater/update_download_center.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace tn;
using namespace tn::test;

namespace {

// Fixture over ServiceTest: a real UpdateDownloadCenter whose client and downloads go to the fake
// service and its storage, with a fake installer and relauncher. UpdateCards lies over an 800×600
// window that holds one button underneath.
class UpdateCardsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, before the center that uses its serviceConfig() is built.
        ServiceTest::SetUp();
        UpdateDownloadCenter::Dependencies deps;
        deps.settings = settings.get();
        deps.makeServiceClient = [this] { return std::make_unique<ServiceClient>(serviceConfig()); };
        // Application support lives under the temporary home, so each test gets its own empty
        // directory.
        deps.appSupport = [this] { return home.filePath(QStringLiteral("Tarnovelle")); };
        // An empty optional reports free space as unknown for every path.
        deps.availableBytes = [](const QString&) { return std::optional<qint64>(); };
        deps.installer = installer;
        deps.relauncher = relauncher;
        deps.processId = 4242;
        deps.applicationPath = QStringLiteral("/usr/bin/tarnovelle");
        // The center's own quit is counted apart from the cards' quit callback, so a test can tell
        // which one fired, e.g. centerTerminations after an installer finishes.
        deps.terminate = [this] { ++centerTerminations; };
        center = std::make_unique<UpdateDownloadCenter>(deps);

        window.resize(800, 600);
        // A window button under the cards. Every test expects windowClicks to stay 0, showing no
        // click or key went through a card to it.
        auto* below = new QPushButton(QStringLiteral("Setting"), &window);
        below->setGeometry(20, 20, 120, 32);
        QObject::connect(below, &QPushButton::clicked, [this] { ++windowClicks; });
        // The cards get the center and a quit callback counted in terminations, then attach to the
        // window they cover.
        cards = new UpdateCards({*center, [this] { ++terminations; }}, &window);
        cards->attach(&window);
        window.show();
    }

    // Stores the package under App.deb and points the center's pending offer at it, with its size
    // taken from the bytes ("pkg" gives 3). With goodChecksum false, the MD5 is a fixed string
    // that does not match the bytes, so the download fails verification.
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

    // The check's answer that offers the package in hand.
    PCUpgradeCheckResponse pendingAnswer() const
    {
        // Copies the pending fields into a check answer; forceUpdate keeps its default, and
        // callers set it when they need a forced offer.
        PCUpgradeCheckResponse answer;
        answer.hasUpdate = true;
        answer.version = center->pendingVersion;
        answer.changelog = center->pendingChangelog;
        answer.downloadUrl = center->pendingDownloadUrl;
        answer.packageMd5 = center->pendingMd5;
        answer.packageSize = center->pendingPackageSize;
        return answer;
    }

    // The shown card of that name (a closed one may wait for its deletion).
    PopupCard* card(const char* name) const
    {
        // Several cards with one name can exist while a closed one waits to be deleted; the first
        // one visible to the window is returned, else nullptr.
        for (PopupCard* c : window.findChildren<PopupCard*>(QString::fromLatin1(name))) {
            if (c->isVisibleTo(&window)) {
                return c;
            }
        }
        return nullptr;
    }
    // Returns nullptr when the card is not shown or has no button with exactly this text. Labels
    // change with progress, so callers pass the current label.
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
        // childAt gives the deepest widget at the centre, (400, 300); walking up to the first
        // PopupCard gives the card on top, or an empty name when no card is there.
        QWidget* w = window.childAt(QPoint(400, 300));
        while (w && !qobject_cast<PopupCard*>(w)) {
            w = w->parentWidget();
        }
        return w ? w->objectName() : QString();
    }
    // Clicks at (60, 36) in the layer's coordinates, near its top-left corner and away from the
    // card found at the window's middle.
    void tapDimmedArea(DimmingLayer* layer) { QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(60, 36)); }

    QTemporaryDir home;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<FakeInstallerBackend> installer = std::make_shared<FakeInstallerBackend>();
    std::shared_ptr<FakeRelauncher> relauncher = std::make_shared<FakeRelauncher>();
    // Built in SetUp after the base fixture, since its dependencies need the service.
    std::unique_ptr<UpdateDownloadCenter> center;
    int centerTerminations = 0;
    int terminations = 0;
    int windowClicks = 0;
    // Declared after center, so it is destroyed first, taking with it the cards it owns, which
    // refer to the center.
    QWidget window;
    // Owned by window as its child; this pointer is only for access.
    UpdateCards* cards = nullptr;
};

} // namespace

TEST_F(UpdateCardsTest, OneCardShowsAtATimeInOrderOfImportanceAndOnlyThoseThatCancelCanBeTappedAway)
{
    offer(QStringLiteral("2.0.1"), QStringLiteral("修复 **崩溃** 问题"), "pkg");
    // Counts visible dimming layers; with four cards open only one should dim the window.
    const auto shownLayers = [&] {
        int n = 0;
        for (DimmingLayer* layer : window.findChildren<DimmingLayer*>()) {
            n += layer->isVisible() ? 1 : 0;
        }
        return n;
    };
    // Each card opened on top of the last takes the top only by rank: quit over failure over
    // forced over optional.
    center->showOptionalUpdate.set(true);
    EXPECT_EQ(topmost(), "optionalUpdateCard");
    center->showForceUpdate.set(true);
    EXPECT_EQ(topmost(), "forceUpdateCard");
    center->showDownloadFailed.set(true);
    EXPECT_EQ(topmost(), "downloadFailedCard");
    center->showQuitConfirm.set(true);
    EXPECT_EQ(topmost(), "quitConfirmCard");
    EXPECT_EQ(shownLayers(), 1);
    saveScreenshots(window, QStringLiteral("cards-quit-over-the-others"));

    // The quit card is the user's own question: only its buttons (or Escape) answer it.
    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::QuitConfirm));
    // A tap beside the quit card leaves it open.
    EXPECT_TRUE(center->showQuitConfirm.get());
    // 继续下载 closes the quit card and uncovers the failure card beneath it.
    QTest::mouseClick(button("quitConfirmCard", QStringLiteral("继续下载")), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(topmost(), "downloadFailedCard");
    // The failure card, unlike the quit card, closes on a tap beside it.
    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::DownloadFailed));
    processEvents();
    EXPECT_FALSE(center->showDownloadFailed.get());
    EXPECT_EQ(topmost(), "forceUpdateCard");
    // Neither a tap beside the card nor Escape on the focused widget closes the forced card.
    tapDimmedArea(cards->overlay(UpdateCardOverlay::Kind::ForceUpdate));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    processEvents();
    EXPECT_TRUE(center->showForceUpdate.get()); // neither closes the forced card
    EXPECT_EQ(shownLayers(), 1);

    center->showForceUpdate.set(false); // (a refused forced offer closes it)
    processEvents();
    EXPECT_EQ(topmost(), "optionalUpdateCard");
    // Escape closes the optional card, and no dimming layer stays.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    processEvents();
    EXPECT_FALSE(center->showOptionalUpdate.get());
    EXPECT_EQ(shownLayers(), 0);
    // No click went through to the window button, and no quit was asked for.
    EXPECT_EQ(windowClicks, 0);
    EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateCardsTest, TabUnderACardReachesNothingBelowIt)
{
    offer(QStringLiteral("3.0"), {}, "p");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    auto* below = window.findChild<QPushButton*>();
    // StrongFocus lets the button underneath hold the focus before the card opens, so a Tab that
    // escaped the card would reach it.
    below->setFocusPolicy(Qt::StrongFocus);
    below->setFocus();
    center->showForceUpdate.set(true);
    processEvents();
    PopupCard* forced = card("forceUpdateCard");
    ASSERT_TRUE(forced);
    QStringList visited;
    // Six Tabs from the first focused button must stay inside the forced card, visiting its two
    // buttons three times over.
    for (int i = 0; i < 6; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && forced->isAncestorOf(focused)) << i;
        visited << static_cast<PlainButton*>(focused)->text();
        QTest::keyClick(focused, Qt::Key_Tab);
        processEvents();
    }
    const QStringList round{QStringLiteral("立即更新"), QStringLiteral("退出")};
    EXPECT_EQ(visited, round + round + round);
    // Even a Space sent straight to the button under the card must not click it.
    QTest::keyClick(below, Qt::Key_Space);
    EXPECT_EQ(windowClicks, 0);
}

TEST_F(UpdateCardsTest, DownloadClosesTheOptionalCardAndAWrongPackageOpensTheFailureCard)
{
    offer(QStringLiteral("2.0.1"), {}, "package bytes", false);
    center->showOptionalUpdate.set(true);
    saveScreenshots(window, QStringLiteral("card-optional-no-changelog"));
    // Download closes the optional card at once and starts the download.
    QTest::mouseClick(button("optionalUpdateCard", QStringLiteral("下载")), Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(center->showOptionalUpdate.get());
    EXPECT_TRUE(center->isDownloading.get());
    // The bad checksum only shows once the bytes have arrived, so the failure card is awaited.
    ASSERT_TRUE(waitFor([&] { return center->showDownloadFailed.get(); }));
    processEvents();
    EXPECT_EQ(topmost(), "downloadFailedCard");
    // The card says the package was wrong, not that the server could not be reached.
    EXPECT_TRUE(card("downloadFailedCard")->findChildren<QLabel*>().constLast()->text().startsWith(
        QStringLiteral("安装包与更新信息不符")));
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
    // A second 重新下载 while the first retry still runs starts nothing and leaves the card open.
    QTest::mouseClick(button("downloadFailedCard", QStringLiteral("重新下载")), Qt::LeftButton);
    EXPECT_TRUE(center->showDownloadFailed.get()); // nothing happens while a download runs
    ASSERT_TRUE(waitFor([&] { return !center->isDownloading.get(); }));
    // Exactly one request: the first retry's.
    EXPECT_EQ(fake.storage().requestLines().size(), 1);
}

TEST_F(UpdateCardsTest, TheFailureCardNamesTheFailureThatHappened)
{
    struct Case {
        const char* name;
        QString key;
        const char* message;
    };
    const Case cases[] = {
        {"redirect loop", QStringLiteral("loop.deb"), "下载地址重定向次数过多，请稍后重试"},
        {"not found", QStringLiteral("missing.deb"), "服务器未能提供安装包，请稍后重试"},
    };
    // loop.deb redirects to its own URL, so the redirects never end; missing.deb is never stored,
    // so the server has nothing to give.
    fake.storage().redirects.insert(QStringLiteral("loop.deb"), fake.storage().objectUrl(QStringLiteral("loop.deb")));
    for (const auto& c : cases) {
        offer(QStringLiteral("2.0.8"), {}, "p");
        center->pendingDownloadUrl = fake.storage().objectUrl(c.key);
        center->pendingPackageSize = 0;
        // Starts the download directly, with no offer card in between.
        cards->updateNowAction();
        ASSERT_TRUE(waitFor([&] { return center->showDownloadFailed.get(); })) << c.name;
        processEvents();
        const QList<QLabel*> texts = card("downloadFailedCard")->findChildren<QLabel*>();
        EXPECT_EQ(texts.constFirst()->text(), QStringLiteral("下载失败")) << c.name;
        // Line breaks are removed before comparing, since the label may wrap its message with
        // them.
        EXPECT_EQ(texts.constLast()->text().remove(QLatin1Char('\n')), QString::fromUtf8(c.message)) << c.name;
        EXPECT_TRUE(button("downloadFailedCard", QStringLiteral("重新下载"))) << c.name;
        saveScreenshots(window, QStringLiteral("card-failed-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        // Closes the failure card so the next case opens it afresh.
        center->showDownloadFailed.set(false);
    }
}

TEST_F(UpdateCardsTest, AnOfferThatCannotBeDownloadedSafelySaysSoAtOnceAndOffersNoTry)
{
    struct Case {
        const char* name;
        bool forced;
        bool tooLarge; // else without a checksum
        QStringList buttons;
    };
    const Case cases[] = {
        {"forced", true, false, {QStringLiteral("知道了"), QStringLiteral("退出")}},
        {"optional", false, false, {QStringLiteral("知道了")}},
        {"too large", false, true, {QStringLiteral("知道了")}},
    };
    offer(QStringLiteral("4.0"), {}, "p");
    const QString checksum = center->pendingMd5;
    for (const auto& c : cases) {
        terminations = 0;
        PCUpgradeCheckResponse answer;
        answer.hasUpdate = true;
        answer.version = QStringLiteral("4.0");
        answer.downloadUrl = center->pendingDownloadUrl;
        // The too-large case is one byte over 2^30 (1073741824) with a good checksum; the other
        // two have size 1 and no checksum.
        answer.packageSize = c.tooLarge ? (qint64(1) << 30) + 1 : 1;
        answer.packageMd5 = c.tooLarge ? checksum : QString();
        answer.forceUpdate = c.forced;
        // The center refuses such an offer at once: the failure card opens and neither offer card
        // does.
        center->offerUpdate(answer);
        processEvents();
        EXPECT_EQ(topmost(), "downloadFailedCard") << c.name;
        EXPECT_FALSE(center->showForceUpdate.get()) << c.name;
        EXPECT_FALSE(center->showOptionalUpdate.get()) << c.name;
        QStringList texts;
        for (QLabel* label : card("downloadFailedCard")->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_EQ(texts, QStringList({QStringLiteral("无法下载"), c.tooLarge ? QStringLiteral("安装包超过大小上限，无法下载")
                                                                           : QStringLiteral("安装包信息不完整，无法安全下载")}))
            << c.name;
        QStringList buttons;
        for (PlainButton* b : card("downloadFailedCard")->findChildren<PlainButton*>()) {
            buttons << b->text();
        }
        EXPECT_EQ(buttons, c.buttons) << c.name; // no "重新下载": it would be refused the same way
        saveScreenshots(window, QStringLiteral("card-refused-") + QString::fromLatin1(c.name));
        if (c.forced) {
            // A forced refusal also offers 退出, which goes through the cards' quit callback once.
            QTest::mouseClick(button("downloadFailedCard", QStringLiteral("退出")), Qt::LeftButton);
            EXPECT_EQ(terminations, 1); // through the quit gate
        }
        QTest::mouseClick(button("downloadFailedCard", QStringLiteral("知道了")), Qt::LeftButton);
        processEvents();
        EXPECT_EQ(topmost(), QString()) << c.name; // the window is the user's until the next offer
    }
    EXPECT_TRUE(fake.storage().requestLines().isEmpty()); // nothing was ever requested

    // The next offer of a package that can be checked brings the usual card back.
    offer(QStringLiteral("4.0.1"), {}, "p");
    // pendingAnswer carries the matching checksum and the size of "p", 1 byte, so this offer is
    // not refused.
    PCUpgradeCheckResponse sound = pendingAnswer();
    sound.forceUpdate = true;
    center->offerUpdate(sound);
    processEvents();
    EXPECT_EQ(topmost(), "forceUpdateCard");
    EXPECT_TRUE(button("forceUpdateCard", QStringLiteral("立即更新")));
}

TEST_F(UpdateCardsTest, ACardClosedAnyWayGivesTheKeyboardBackAndPressesNothingAfterwards)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    // A text field holds the focus before each card opens. Return and Space pressed after the card
    // closes must reach it, leaving its text a single space.
    auto* field = new QLineEdit(&window);
    field->setGeometry(20, 60, 200, 28);
    field->show();
    // Two bytes: the first goes with the head, the second not before the case ends, so a download started
    // here runs until then.
    offer(QStringLiteral("6.0"), QStringLiteral("修复问题"), "pp");
    fake.storage().delivery = {true, 1, 60000};
    const PCUpgradeCheckResponse sound = pendingAnswer();
    // Copies the sound offer, forced or not, with its checksum kept or cleared; a cleared checksum
    // makes the offer a refusal.
    const auto answer = [&](bool forced, bool checksum) {
        PCUpgradeCheckResponse a = sound;
        a.packageMd5 = checksum ? sound.packageMd5 : QString();
        a.forceUpdate = forced;
        return a;
    };
    // The order must match wayNames below, which is indexed by the enum's value.
    enum class Way { Return, Space, Escape, ClickButton, ClickBeside, ByTheApplication };
    struct Kind {
        const char* name;
        UpdateCardOverlay::Kind kind;
        std::function<void()> open;
        QList<Way> ways;
        QString clicked;                        // the button a click closes it with
        std::function<void()> closedByTheApp; // for Way::ByTheApplication
    };
    // Each entry holds a card kind, how to open it, the ways it may be closed, the button a click
    // uses, and what the application does for ByTheApplication.
    const Kind kinds[] = {
        {"refusal", UpdateCardOverlay::Kind::DownloadFailed, [&] { center->offerUpdate(answer(true, false)); },
         {Way::Return, Way::Space, Way::Escape, Way::ClickButton, Way::ClickBeside}, QStringLiteral("知道了"), {}},
        {"forced offer", UpdateCardOverlay::Kind::ForceUpdate, [&] { center->offerUpdate(answer(true, true)); },
         {Way::ByTheApplication}, {}, [&] {
             center->offerUpdate(answer(true, false)); // replaced by the refusal of the next offer…
             processEvents();
             QTest::keyClick(window.windowHandle(), Qt::Key_Escape); // …which is closed in turn
         }},
        {"optional offer", UpdateCardOverlay::Kind::OptionalUpdate, [&] { center->offerUpdate(answer(false, true)); },
         {Way::Return, Way::Space, Way::Escape, Way::ClickButton, Way::ClickBeside}, QStringLiteral("取消"), {}},
        {"failure", UpdateCardOverlay::Kind::DownloadFailed,
         [&] {
             center->lastFailure = UpdateFailure::PackageWrong;
             center->showDownloadFailed.set(true);
         },
         {Way::Return, Way::Space, Way::Escape, Way::ClickButton, Way::ClickBeside}, QStringLiteral("取消"), {}},
        {"quit question", UpdateCardOverlay::Kind::QuitConfirm,
         [&] {
             // The download starts first, so the quit question has a download to ask about.
             cards->updateNowAction();
             center->showQuitConfirm.set(true);
         },
         {Way::Return, Way::Space, Way::Escape, Way::ClickButton, Way::ByTheApplication}, QStringLiteral("继续下载"),
         [&] { center->cancelDownload(); }}, // the download it asks about has ended
    };
    for (const Kind& k : kinds) {
        for (const Way way : k.ways) {
            const char* wayNames[] = {"Return", "Space", "Escape", "a click on a button", "a click beside it", "the application"};
            const std::string name = std::string(k.name) + " closed by " + wayNames[static_cast<int>(way)];
            // Each round clears and refocuses the field, so the final check sees only this round's
            // keys.
            field->clear();
            field->setFocus();
            k.open();
            processEvents();
            UpdateCardOverlay* overlay = cards->overlay(k.kind);
            ASSERT_TRUE(overlay->isVisible()) << name;
            // The buttons are gathered before closing, to check below that none takes a key
            // afterwards.
            const QList<PlainButton*> buttons = overlay->card()->findChildren<PlainButton*>();
            switch (way) {
            case Way::Return: QTest::keyClick(window.windowHandle(), Qt::Key_Return); break;
            case Way::Space: QTest::keyClick(window.windowHandle(), Qt::Key_Space); break;
            case Way::Escape: QTest::keyClick(window.windowHandle(), Qt::Key_Escape); break;
            case Way::ClickButton:
                // Every button bearing the chosen text is clicked.
                for (PlainButton* b : buttons) {
                    if (b->text() == k.clicked) {
                        QTest::mouseClick(b, Qt::LeftButton);
                    }
                }
                break;
            case Way::ClickBeside: tapDimmedArea(overlay); break;
            case Way::ByTheApplication: k.closedByTheApp(); break;
            }
            // The overlay's hiding is awaited rather than assumed to happen at once.
            ASSERT_TRUE(waitFor([&] { return !overlay->isVisible(); })) << name;
            processEvents();
            ASSERT_EQ(topmost(), QString()) << name;
            EXPECT_EQ(QApplication::focusWidget(), field) << name; // back where it was

            // Return and Space in the window reach what has the focus there, nothing of the card.
            int pressedAfterwards = 0;
            QList<QMetaObject::Connection> counting;
            for (PlainButton* b : buttons) {
                // Counts clicks on the closed card's buttons while Return and Space go to the
                // window.
                counting << QObject::connect(b, &QAbstractButton::clicked, [&] { ++pressedAfterwards; });
            }
            QTest::keyClick(window.windowHandle(), Qt::Key_Return);
            QTest::keyClick(window.windowHandle(), Qt::Key_Space);
            processEvents();
            EXPECT_EQ(pressedAfterwards, 0) << name;
            EXPECT_EQ(terminations + centerTerminations, 0) << name;
            // Space types one space into the field; Return adds nothing to a single-line
            // QLineEdit.
            EXPECT_EQ(field->text(), QStringLiteral(" ")) << name;
            // The connections capture the local counter by reference, so they are removed before
            // it goes out of scope.
            for (const auto& connection : counting) {
                QObject::disconnect(connection);
            }
            // Between rounds the center is reset: any download cancelled and all four flags
            // cleared, so the next card opens alone.
            center->cancelDownload();
            for (Observable<bool>* flag : {&center->showQuitConfirm, &center->showDownloadFailed, &center->showForceUpdate,
                                           &center->showOptionalUpdate}) {
                flag->set(false);
            }
            processEvents();
        }
    }
    EXPECT_EQ(windowClicks, 0);
    // The held-back delivery is reset, so it does not outlast this test.
    fake.storage().delivery = {};
}

TEST_F(UpdateCardsTest, ReturnAndEnterPressTheFocusedButtonWhichIsTheFirstUntilTabMovesOn)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    offer(QStringLiteral("5.0"), {}, "p");
    struct Case {
        const char* name;
        std::function<void()> open;
        int tabs;
        Qt::Key key;
        std::function<bool()> pressed;
    };
    const Case cases[] = {
        {"the one button of a refusal", [&] {
             center->lastFailure = UpdateFailure::PackageRefused;
             center->showDownloadFailed.set(true);
         }, 0, Qt::Key_Return, [&] { return !center->showDownloadFailed.get(); }},
        {"the quit card's first", [&] { center->showQuitConfirm.set(true); }, 0, Qt::Key_Enter,
         [&] { return !center->showQuitConfirm.get() && terminations == 0; }},
        {"the forced card's second, after Tab", [&] { center->showForceUpdate.set(true); }, 1, Qt::Key_Return,
         [&] { return terminations == 1 && !center->isDownloading.get(); }},
    };
    for (const auto& c : cases) {
        c.open();
        processEvents();
        for (int i = 0; i < c.tabs; ++i) {
            // Each Tab goes to whatever has the focus at that moment.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(QApplication::focusWidget(), c.key);
        processEvents();
        EXPECT_TRUE(c.pressed()) << c.name;
    }
    EXPECT_EQ(windowClicks, 0);
}

// A key held on a card's button closes the card once and presses nothing that takes the focus next.
TEST_F(UpdateCardsTest, AKeyHeldOnACardPressesOnlyItsButton)
{
    KeyRepeatGuard repeats({.timedPairs = true}, nullptr); // as the application has it under X11
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* below = window.findChild<QPushButton*>();
    // The clock starts at KeyClock and moves on 10000 after each hold, so each hold's timestamps
    // come after the previous one's.
    quint64 clock = KeyClock;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // Each key is held in each of three ways: nine rounds in all.
        for (const HeldKey how : {HeldKey::Marked, HeldKey::TimedPairs, HeldKey::PressesOnly}) {
            const std::string name = QKeySequence(key).toString().toStdString() + ", " + heldKeyName(how);
            // The window button has the focus before each card opens and must get it back after:
            // the card closes once and the rest of the hold presses nothing.
            below->setFocus(Qt::OtherFocusReason);
            center->lastFailure = UpdateFailure::PackageRefused;
            center->showDownloadFailed.set(true);
            processEvents();
            // The refusal's single button, 知道了, takes the focus as the card opens.
            ASSERT_EQ(QApplication::focusWidget(), button("downloadFailedCard", QStringLiteral("知道了"))) << name;
            holdKey(window.windowHandle(), key, how, clock);
            clock += 10000;
            EXPECT_FALSE(center->showDownloadFailed.get()) << name;
            EXPECT_EQ(QApplication::focusWidget(), below) << name;
        }
    }
    EXPECT_EQ(windowClicks, 0);
}

// Whenever the window shows and becomes active around a card that opens at start, once the card closes
// the focus is on a button that shows, with its ring.
TEST_F(UpdateCardsTest, AfterTheStartUpCardTheFocusIsOnAShownButton)
{
    // The fixture's window is hidden, so only each case's own window shows.
    window.hide();
    // Built at once by a lambda: a forced offer with no checksum, which the center refuses by
    // opening the failure card.
    const PCUpgradeCheckResponse refusal = [&] {
        offer(QStringLiteral("6.0"), {}, "p");
        PCUpgradeCheckResponse a = pendingAnswer();
        a.packageMd5.clear();
        a.forceUpdate = true;
        return a;
    }();
    enum class Step { Show, Activate, Open };
    struct Case {
        const char* name;
        QList<Step> steps;
    };
    // Three orders of showing, activating and opening the card, with processEvents after each
    // step.
    const Case cases[] = {
        {"opened before the window shows", {Step::Open, Step::Show, Step::Activate}},
        {"opened before the window is active", {Step::Show, Step::Open, Step::Activate}},
        {"opened in the active window", {Step::Show, Step::Activate, Step::Open}},
    };
    for (const Case& c : cases) {
        // A fresh window for each case, with its own cards on the same center; it is destroyed at
        // the end of each pass.
        QWidget start;
        start.resize(800, 600);
        // A hidden button created first; the focus must not come back to it.
        auto* hidden = new QPushButton(QStringLiteral("Sign in"), &start); // a page that is gone
        hidden->hide();
        auto* connect = new QPushButton(QStringLiteral("Connect"), &start);
        connect->setGeometry(20, 20, 120, 32);
        auto* setting = new QPushButton(QStringLiteral("Setting"), &start);
        setting->setGeometry(20, 60, 120, 32);
        // This window's cards have a quit callback that does nothing.
        auto* startCards = new UpdateCards({*center, [] {}}, &start);
        startCards->attach(&start);
        for (const Step step : c.steps) {
            switch (step) {
            case Step::Show: start.show(); break;
            case Step::Activate:
                start.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&start)) << c.name;
                break;
            case Step::Open: center->offerUpdate(refusal); break;
            }
            processEvents();
        }
        ASSERT_TRUE(startCards->overlay(UpdateCardOverlay::Kind::DownloadFailed)->isVisible()) << c.name;
        // Return presses 知道了, the refusal's only button.
        QTest::keyClick(start.windowHandle(), Qt::Key_Return);
        processEvents();
        ASSERT_FALSE(center->showDownloadFailed.get()) << c.name;
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << c.name;
        // The focus must land on one of the two visible buttons, never the hidden one; the class
        // name is printed on failure.
        EXPECT_TRUE(focused == connect || focused == setting) << c.name << ": " << focused->metaObject()->className();
        EXPECT_TRUE(focused->isVisible()) << c.name;
        EXPECT_TRUE(start.testAttribute(Qt::WA_KeyboardFocusChange)) << c.name; // its ring shows
    }
}

TEST_F(UpdateCardsTest, TheFocusRingOfABlueButtonShowsAsTheCardOpensAndStandsOutPlainlyAtEveryScale)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    offer(QStringLiteral("5.0"), {}, "p");
    center->showOptionalUpdate.set(true);
    processEvents();
    PlainButton* download = button("optionalUpdateCard", QStringLiteral("下载"));
    ASSERT_TRUE(download && download->hasFocus());
    // Renders the button alone into a transparent image at the given device pixel ratio; the pixel
    // size is the button size times dpr, e.g. 100×30 at 2 gives 200×60.
    const auto render = [&](qreal dpr) {
        QImage image(download->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        download->render(&image);
        return image;
    };
    // Return would press it: its ring shows as the card opens, though no key was pressed in the window.
    const QImage ringed[] = {render(1), render(2)};
    saveScreenshots(window, QStringLiteral("card-optional-focus-ring"));
    // Tab moves the focus away to get the renders without a ring.
    QTest::keyClick(download, Qt::Key_Tab);
    ASSERT_FALSE(download->hasFocus());
    const QImage plain[] = {render(1), render(2)};
    for (int i = 0; i < 2; ++i) {
        // Pixels that were the blue fill and are near-white now: a ring of about 2 px all round.
        int turnedWhite = 0;
        for (int y = 0; y < plain[i].height(); ++y) {
            for (int x = 0; x < plain[i].width(); ++x) {
                const QColor before = plain[i].pixelColor(x, y);
                const QColor after = ringed[i].pixelColor(x, y);
                // Opaque, strongly blue and low in red counts as the fill; all three channels
                // above 220 counts as white.
                const bool wasBlue = before.blue() > 200 && before.red() < 60 && before.alpha() == 255;
                const bool isWhite = std::min({after.red(), after.green(), after.blue()}) > 220;
                turnedWhite += wasBlue && isWhite ? 1 : 0;
            }
        }
        // The bar is the perimeter in device pixels: an 80×32 button gives 2·(80+32) = 224 at 1x
        // and 448 at 2x. More pixels than that turning white means a ring over one device pixel
        // wide all round.
        const int perimeter = 2 * (download->width() + download->height()) * (i + 1);
        EXPECT_GT(turnedWhite, perimeter) << "at " << (i + 1) << "x"; // at least 1 device pixel wide all round
    }
}

TEST_F(UpdateCardsTest, TheMainButtonShowsProgressThenInstallingAndIsDisabledMeanwhile)
{
    offer(QStringLiteral("3.0"), QStringLiteral("性能优化"), QByteArray(4000, 'x'));
    center->showForceUpdate.set(true);
    PlainButton* now = button("forceUpdateCard", QStringLiteral("立即更新"));
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->isEnabled());
    saveScreenshots(window, QStringLiteral("card-forced"));

    // 0.999 shows as 99%, so the percent is cut down, not rounded.
    center->downloadProgress.set(0.999);
    EXPECT_EQ(now->text(), "下载中 99%");
    // A download whose size is unknown shows the amount received instead.
    center->unsizedDownloadBytes.set(qint64(312) << 20);
    EXPECT_EQ(now->text(), "下载中 312 MB");
    saveScreenshots(window, QStringLiteral("card-forced-downloading-unsized"));
    // Clearing the unsized amount leaves the progress of 0.999 in force: the main button stays
    // disabled while 退出 stays usable.
    center->unsizedDownloadBytes.set(std::nullopt);
    EXPECT_FALSE(now->isEnabled());
    EXPECT_TRUE(button("forceUpdateCard", QStringLiteral("退出"))->isEnabled());
    saveScreenshots(window, QStringLiteral("card-forced-downloading"));
    // Installing overrides the progress label.
    center->isInstalling.set(true);
    EXPECT_EQ(now->text(), "安装中...");
    saveScreenshots(window, QStringLiteral("card-forced-installing"));
    center->isInstalling.set(false);
    // With progress cleared, the button shows its normal label again.
    center->downloadProgress.set(std::nullopt);
    EXPECT_EQ(now->text(), "立即更新");

    // While the settings page's download runs, the optional card's buttons are disabled too.
    center->showForceUpdate.set(false);
    center->showOptionalUpdate.set(true);
    center->downloadProgress.set(0.5);
    // The button is found by its progress label, since that has replaced 下载.
    EXPECT_EQ(button("optionalUpdateCard", QStringLiteral("下载中 50%"))->isEnabled(), false);
    EXPECT_EQ(button("optionalUpdateCard", QStringLiteral("取消"))->isEnabled(), false);
    saveScreenshots(window, QStringLiteral("card-optional-downloading"));
    center->downloadProgress.set(std::nullopt);
    center->showOptionalUpdate.set(false);

    // The forced card's "立即更新" downloads, verifies and installs; the card stays.
    center->showForceUpdate.set(true);
    processEvents();
    // A real click now downloads the 4000 bytes with a matching checksum and starts the fake
    // installer, which is awaited.
    QTest::mouseClick(button("forceUpdateCard", QStringLiteral("立即更新")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    processEvents();
    EXPECT_TRUE(center->showForceUpdate.get());
    EXPECT_EQ(button("forceUpdateCard", QStringLiteral("安装中..."))->isEnabled(), false);
}

TEST_F(UpdateCardsTest, TheQuitCardCancelsADownloadButDuringAnInstallationSaysItWaitsAndDoesNotRelaunch)
{
    offer(QStringLiteral("3.0"), {}, QByteArray(64 * 1024, 'q'));
    fake.storage().delivery = {true, 1024, 20};
    // Starts the download directly; the quit card then asks about it.
    cards->updateNowAction();
    ASSERT_TRUE(center->isDownloading.get());
    center->showQuitConfirm.set(true);
    saveScreenshots(window, QStringLiteral("card-quit-confirm"));
    // Answered during the download: the download is cancelled, its progress cleared, and the quit
    // callback runs once.
    QTest::mouseClick(button("quitConfirmCard", QStringLiteral("确认退出并取消下载")), Qt::LeftButton);
    EXPECT_FALSE(center->showQuitConfirm.get());
    EXPECT_FALSE(center->isDownloading.get());
    EXPECT_FALSE(center->downloadProgress.get());
    EXPECT_EQ(terminations, 1);

    // Asked during the download, answered after it ended: the question is gone with its reason.
    terminations = 0;
    // Delivery is back to its default, so the next download can finish and reach the installer
    // while the question stays open.
    fake.storage().delivery = {};
    cards->updateNowAction();
    center->showQuitConfirm.set(true);
    processEvents();
    EXPECT_EQ(topmost(), "quitConfirmCard");
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    processEvents();
    // The download became an installation: the card says what quitting now means.
    EXPECT_FALSE(button("quitConfirmCard", QStringLiteral("确认退出并取消下载")));
    EXPECT_TRUE(card("quitConfirmCard")->findChildren<QLabel*>().constLast()->text().contains(QStringLiteral("安装完成后退出")));
    saveScreenshots(window, QStringLiteral("card-quit-confirm-installing"));
    // This answer quits nothing at once; the installation keeps running.
    QTest::mouseClick(button("quitConfirmCard", QStringLiteral("安装完成后退出")), Qt::LeftButton);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(center->isInstalling.get());
    // The installer ends with status 0.
    installer->finish(0);
    EXPECT_EQ(centerTerminations, 1); // the center quits once the installer has ended…
    EXPECT_TRUE(relauncher->arranged.isEmpty()); // …and nothing starts again

    // A quit card left open when the installation fails closes; the failure card says what failed.
    cards->updateNowAction();
    ASSERT_TRUE(waitFor([&] { return installer->isRunning(); }));
    center->showQuitConfirm.set(true);
    // A nonzero status while the quit card is open closes that card and opens the failure card.
    installer->finish(126);
    processEvents();
    EXPECT_FALSE(center->showQuitConfirm.get());
    EXPECT_EQ(topmost(), "downloadFailedCard");
    const QList<QLabel*> texts = card("downloadFailedCard")->findChildren<QLabel*>();
    EXPECT_EQ(texts.constFirst()->text(), QStringLiteral("安装失败"));
    EXPECT_EQ(texts.constLast()->text(), QStringLiteral("未获得管理员授权，更新未安装"));
}

TEST_F(UpdateCardsTest, TheChangelogKeepsItsInlineMarkdownAndScrollsPastItsHeight)
{
    // Bold becomes <b>, the heading marker stays as literal text, and raw HTML is escaped, so the
    // img tag shows as text.
    offer(QStringLiteral("2.0.1"), QStringLiteral("修复 **崩溃** 问题\n# 标题\n<img src=\"file:///etc/hosts\">"), "p");
    center->showOptionalUpdate.set(true);
    auto* text = card("optionalUpdateCard")->findChild<ChangelogView*>(QStringLiteral("changelogText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->html().contains(QStringLiteral("<b>崩溃</b>")));
    EXPECT_TRUE(text->html().contains(QStringLiteral("# 标题")));
    EXPECT_TRUE(text->html().contains(QStringLiteral("&lt;img")));
    saveScreenshots(window, QStringLiteral("card-optional-changelog"));
    center->showOptionalUpdate.set(false);
    processEvents();

    QStringList lines;
    // Thirty long lines: the scroll area is capped at 160 px, and the card stays within the 600-px
    // window.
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
    center->showOptionalUpdate.set(false);
    processEvents();

    // A word, an address and a whole changelog without a break point: each wraps inside the card, and
    // the end of the cut changelog, its "…", can be scrolled to.
    struct Case {
        const char* name;
        QString changelog;
    };
    // A word 400 characters long, long URLs, and "*a" repeated 150000 times, 300000 characters
    // that changelogHtml cuts short.
    const Case cases[] = {
        {"word", QStringLiteral("修复 ") + QString(400, QLatin1Char('x')) + QStringLiteral(" 问题")},
        {"link", QStringLiteral("详见 [说明](https://example.com/") + QString(200, QLatin1Char('p')) + QStringLiteral(") 与 https://example.com/")
                     + QString(200, QLatin1Char('q'))},
        {"cut", QStringLiteral("*a").repeated(150000)},
    };
    for (const auto& c : cases) {
        offer(QStringLiteral("2.0.6"), c.changelog, "p");
        center->showOptionalUpdate.set(true);
        processEvents();
        auto* view = card("optionalUpdateCard")->findChild<ChangelogView*>(QStringLiteral("changelogText"));
        auto* area = card("optionalUpdateCard")->findChild<QScrollArea*>(QStringLiteral("changelogScroll"));
        ASSERT_TRUE(view && area) << c.name;
        // usedWidth stays within the view, and the view within the viewport, so nothing sticks out
        // sideways.
        EXPECT_LE(view->usedWidth(), view->width()) << c.name;
        EXPECT_LE(view->width(), area->viewport()->width()) << c.name;
        EXPECT_EQ(view->height(), view->heightForWidth(view->width())) << c.name;
        // Taller than three lines of font(12), so the text wrapped.
        EXPECT_GT(view->height(), 3 * QFontMetrics(UiStyle::font(12)).height()) << c.name; // wrapped onto lines
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        // Scrolled to the maximum, the viewport's bottom meets the view's bottom, so the last
        // line, with the cut case's "…", can be reached.
        EXPECT_EQ(area->verticalScrollBar()->value() + area->viewport()->height(), view->height()) << c.name;
        saveScreenshots(window, QStringLiteral("card-changelog-") + QString::fromLatin1(c.name) + QStringLiteral("-end"));
        center->showOptionalUpdate.set(false);
        processEvents();
    }
    EXPECT_TRUE(changelogHtml(cases[2].changelog).endsWith(QStringLiteral("…")));
}

TEST_F(UpdateCardsTest, TheKeyboardScrollsTheChangelogToItsEndAndANewCheckOpensItAtItsStart)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    offer(QStringLiteral("2.0.6"), QStringLiteral("*a").repeated(150000), "p"); // cut, ending in "…"
    PCUpgradeCheckResponse answer = pendingAnswer();
    center->offerUpdate(answer);
    processEvents();
    auto* area = card("optionalUpdateCard")->findChild<QScrollArea*>(QStringLiteral("changelogScroll"));
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    ASSERT_TRUE(button("optionalUpdateCard", QStringLiteral("下载"))->hasFocus()); // the keys go to the focused button
    // Sends the key to the window rather than a widget and returns the bar's new value.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window.windowHandle(), key, modifiers);
        return bar->value();
    };
    // From 0: PageDown moves one page step, Down one single step more, and Up back one single
    // step.
    EXPECT_EQ(press(Qt::Key_PageDown), bar->pageStep());
    EXPECT_EQ(press(Qt::Key_Down), bar->pageStep() + bar->singleStep());
    EXPECT_EQ(press(Qt::Key_Up), bar->pageStep());
    EXPECT_EQ(press(Qt::Key_End), bar->maximum());
    EXPECT_EQ(press(Qt::Key_Home), 0);
    EXPECT_EQ(press(Qt::Key_End, Qt::ControlModifier), bar->maximum());
    // The end is in view: the last line, with its "…".
    auto* text = area->findChild<ChangelogView*>(QStringLiteral("changelogText"));
    EXPECT_EQ(bar->value() + area->viewport()->height(), text->height());
    saveScreenshots(window, QStringLiteral("card-changelog-end-by-keyboard"));
    // PageUp from the end goes back exactly one page step.
    EXPECT_EQ(press(Qt::Key_PageUp), bar->maximum() - bar->pageStep());
    EXPECT_TRUE(center->showOptionalUpdate.get()); // none of it pressed a button
    EXPECT_FALSE(center->isDownloading.get());

    // Closed at its end, then asked for again by the next check: from the start.
    bar->setValue(bar->maximum());
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    processEvents();
    ASSERT_FALSE(center->showOptionalUpdate.get());
    center->offerUpdate(answer);
    processEvents();
    EXPECT_EQ(card("optionalUpdateCard")->findChild<QScrollArea*>(QStringLiteral("changelogScroll")), area); // the same card
    // The next offer shows the same card scrolled back to 0.
    EXPECT_EQ(bar->value(), 0);
    // So too a forced card that stays open: the next check's offer shows from the start.
    answer.forceUpdate = true;
    center->offerUpdate(answer);
    processEvents();
    QScrollBar* forcedBar = card("forceUpdateCard")->findChild<QScrollArea*>(QStringLiteral("changelogScroll"))->verticalScrollBar();
    // A forced card stays open between offers; scrolled to its end, the next offer must still
    // bring it back to 0.
    forcedBar->setValue(forcedBar->maximum());
    center->offerUpdate(answer);
    processEvents();
    EXPECT_EQ(forcedBar->value(), 0);
}
