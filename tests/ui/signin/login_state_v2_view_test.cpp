/*
 * Tests the sign-in page LoginStateV2View against an AccountState and a reachability flag, saving
 * screenshots and, where a decoder is installed, reading the drawn QR code back. The fixture
 * counts the page's fetch and cancel requests through its two callbacks. Each test changes state
 * fields, then calls settle() before checking, because the view applies changes through the event
 * loop. Animations are switched off in the fixture's constructor, before any test body runs.
 */
#include "support/qr_decoder.h"
#include "support/qt_printers.h"
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/kit/animations.h"
#include "ui/kit/avatar_view.h"
#include "ui/kit/plain_button.h"
#include "ui/signin/info_popover.h"
#include "ui/signin/login_state_v2_view.h"
#include "ui/signin/qr_code_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>


using namespace tn;

namespace {

// A fixed ticket payload, compared only as whole text: against the code view's text and against
// the decoded image.
const QString kPayload =
    QStringLiteral(R"({"type":"tarnovelle-auth","ticket_id":"3b2f6a4e-0c71-4d55-8a9e-7f0d1c2b3a49","ip":"192.168.31.207","port":8080})");

struct LoginTest : ::testing::Test {
    LoginTest() { Animations::setEnabled(false); }

    AccountState state;
    Observable<bool> reachable{true};
    int fetches = 0;
    int cancels = 0;
    // Declared last, so it is built after state, reachable and the counters its callbacks refer
    // to.
    LoginStateV2View view{{state, reachable, [this] { ++fetches; }, [this] { ++cancels; }}};

    // Pending events are processed first, then the page is sized to 800×600, the size every
    // screenshot and decode sees.
    void settle()
    {
        test::processEvents();
        view.resize(800, 600);
    }
};

} // namespace

TEST_F(LoginTest, ShowsTheCodeOnlyWhileThereIsOneAndTheNetworkIsUp)
{
    view.show();
    settle();
    // With no payload yet, no code shows and the button offers a refresh.
    EXPECT_FALSE(view.showsCode());
    EXPECT_EQ(view.refreshButton()->text(), QStringLiteral("刷新"));
    test::saveScreenshots(view, QStringLiteral("sign-in-no-code"));

    state.isFetchingQRCode.set(true);
    settle();
    EXPECT_EQ(view.refreshButton()->text(), QStringLiteral("刷新中..."));
    // While a fetch runs, the button says so and cannot be pressed again.
    EXPECT_FALSE(view.refreshButton()->isEnabled());
    test::saveScreenshots(view, QStringLiteral("sign-in-fetching"));

    state.isFetchingQRCode.set(false);
    state.qrCodePayload.set(kPayload);
    state.qrTicketStatus.set(QRTicketStatus::Pending);
    settle();
    EXPECT_TRUE(view.showsCode());
    EXPECT_EQ(view.codeView()->text(), kPayload);
    test::saveScreenshots(view, QStringLiteral("sign-in-code"));

    reachable.set(false);
    settle();
    EXPECT_FALSE(view.showsCode());
    reachable.set(true);
    settle();
    EXPECT_TRUE(view.showsCode()); // back without a new request
    // Losing and then regaining the network shows the kept payload again; fetches stays 0.
    EXPECT_EQ(fetches, 0);

    // Only a click on the button asks for a new code.
    view.refreshButton()->click();
    EXPECT_EQ(fetches, 1);
}

TEST_F(LoginTest, AScanShowsThePhoneUserAndTheConfirmationShowsTheSpinner)
{
    view.show();
    state.qrCodePayload.set(kPayload);
    state.qrTicketStatus.set(QRTicketStatus::Scanned);
    settle();
    ASSERT_TRUE(view.showsScannedCard());
    // With no nickname yet, the placeholder UserName shows, and no avatar image.
    EXPECT_EQ(view.nicknameText(), QStringLiteral("UserName"));
    EXPECT_FALSE(view.avatarView()->showsImage());
    EXPECT_TRUE(view.cancelButton()->isVisible());
    test::saveScreenshots(view, QStringLiteral("sign-in-scanned-placeholder"));

    state.qrScannedNickname.set(QStringLiteral("<i>小明</i>"));
    // An avatar URL that cannot be parsed leaves the placeholder avatar.
    state.qrScannedAvatarURL.set(QStringLiteral("not a url"));
    settle();
    EXPECT_EQ(view.nicknameText(), QStringLiteral("<i>小明</i>")); // plain text
    EXPECT_FALSE(view.avatarView()->showsImage());
    test::saveScreenshots(view, QStringLiteral("sign-in-scanned"));
    view.cancelButton()->click();
    // A click on cancel reaches the callback once.
    EXPECT_EQ(cancels, 1);

    state.qrTicketStatus.set(QRTicketStatus::Confirmed);
    // Confirmed together with an exchange in progress shows the spinner and hides cancel.
    state.isExchangingToken.set(true);
    settle();
    EXPECT_TRUE(view.showsExchanging());
    EXPECT_FALSE(view.cancelButton()->isVisible());
    test::saveScreenshots(view, QStringLiteral("sign-in-exchanging"));

    // The exchange failed: the spent code is not shown again; the refresh button asks for a new one.
    state.isExchangingToken.set(false);
    settle();
    EXPECT_FALSE(view.showsScannedCard());
    EXPECT_FALSE(view.showsCode());
    EXPECT_TRUE(view.refreshButton()->isEnabled());

    // A cancelled scan brings the code back.
    state.qrTicketStatus.set(QRTicketStatus::Unspecified);
    settle();
    EXPECT_TRUE(view.showsCode());
}

TEST_F(LoginTest, TheInfoButtonOpensAndClosesTheHint)
{
    view.show();
    settle();
    view.infoButton()->click();
    EXPECT_TRUE(view.infoPopover()->isVisible());
    view.infoButton()->click();
    EXPECT_FALSE(view.infoPopover()->isVisible());
    // It goes with its page.
    view.infoButton()->click();
    // Hiding the page also hides its open popover.
    view.hide();
    EXPECT_FALSE(view.infoPopover()->isVisible());
    // Signed out, the call asks for a code once; once isLoggedIn is set, the same call asks
    // nothing.
    view.fetchQRCodeIfNeeded();
    EXPECT_EQ(fetches, 1);
    state.isLoggedIn.set(true);
    view.fetchQRCodeIfNeeded(); // signed in: no ticket
    EXPECT_EQ(fetches, 1);
}

// The focused button goes with its card: the focus moves to a button that shows, never to nothing.
TEST_F(LoginTest, TheFocusStaysOnAButtonThatShows)
{
    view.show();
    settle();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
    struct Case {
        const char* name;
        std::optional<QString> payloadAfterCancel;
        QWidget* focusAfter;
    };
    // In the first case the cancel keeps the payload, so focus lands on the code page's info
    // button. In the second the payload is cleared (nullopt), so only 刷新 remains to take it.
    for (const Case& c : {Case{"a cancel with the code kept", kPayload, view.infoButton()},
                          Case{"a cancel that cleared the code", std::nullopt, view.refreshButton()}}) {
        state.qrCodePayload.set(kPayload);
        state.qrTicketStatus.set(QRTicketStatus::Scanned);
        settle();
        // TabFocusReason gives cancel the focus as keyboard navigation would; the check is where
        // the focus goes once that button hides.
        view.cancelButton()->setFocus(Qt::TabFocusReason);
        // The payload changes before the status returns to Unspecified, and both are settled
        // together.
        state.qrCodePayload.set(c.payloadAfterCancel);
        state.qrTicketStatus.set(QRTicketStatus::Unspecified);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), c.focusAfter) << c.name;
    }
    // The code arrives while 刷新 has the focus.
    state.qrCodePayload.set(kPayload);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), view.infoButton());
}

// The page as drawn, read back by a QR decoder: what a phone camera would read.
TEST_F(LoginTest, ThePageShowsACodeThatDecodesToThePayload)
{
    // Skipped rather than failed when no decoder is installed.
    if (!test::hasQRDecoder()) {
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    }
    view.show();
    state.qrCodePayload.set(kPayload);
    settle();
    // Decoded at device pixel ratios 1 and 2, so the code must read at both scales.
    for (const int ratio : {1, 2}) {
        EXPECT_EQ(test::decodeQRCode(view, ratio), kPayload) << ratio << "x";
    }
}
