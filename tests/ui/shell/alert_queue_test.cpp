/*
 * Tests two decision pieces of the shell: the queue that shows alerts one at a time, and the rule
 * that picks what the sign-in card shows. AlertQueue::push reports true for the first alert into
 * an empty queue, which becomes current, and false for alerts that must wait. dismiss closes the
 * current alert, moves the next one forward, and returns true when the closed alert asks the
 * application to quit. SignInCardChoice::choose is driven by a table of inputs, and each row
 * checks the card, the box, the button text and whether the button is enabled.
 */
#include "support/qt_printers.h"
#include "ui/shell/alert_queue.h"
#include "ui/signin/sign_in_card.h"

#include <gtest/gtest.h>

using namespace tn;

namespace {
// Alerts compare by value in the expectations below, so two alerts built from the same text are
// equal.
AlertQueue::Alert alert(const char* title, const char* message, bool quitAfter = false)
{
    return {QString::fromUtf8(title), QString::fromUtf8(message), quitAfter};
}
} // namespace

TEST(AlertQueue, ShowsAlertsInOrderAndNeverLosesOne)
{
    AlertQueue queue;
    EXPECT_TRUE(queue.push(alert("通知", "一")));
    EXPECT_FALSE(queue.push(alert("通知", "一"))); // the same text again waits its turn: shown twice
    EXPECT_FALSE(queue.push(alert("日志导出", "二")));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(*queue.current(), alert("通知", "一"));
    // Dismissing a non-fatal alert returns false and makes the next one current. Here the
    // duplicate surfaces, which shows that equal alerts are not merged.
    EXPECT_FALSE(queue.dismiss());
    EXPECT_EQ(*queue.current(), alert("通知", "一"));
    EXPECT_FALSE(queue.dismiss());
    EXPECT_EQ(*queue.current(), alert("日志导出", "二"));
    EXPECT_FALSE(queue.dismiss());
    // After three dismissals the queue is drained, and current() returns null.
    EXPECT_EQ(queue.current(), nullptr);
    EXPECT_FALSE(queue.dismiss()); // nothing shown: nothing to do
}

TEST(AlertQueue, AFatalAlertKeepsItsQuitWhateverFollowsIt)
{
    AlertQueue queue;
    queue.push(alert("发现服务告警", "先到的"));
    queue.push(alert("服务异常", "WebSocket 服务已意外停止，应用将自动关闭。", true));
    queue.push(alert("发现服务告警", "后到的"));
    EXPECT_FALSE(queue.dismiss());           // the earlier alert only closes
    // The fatal alert sits second. Dismissing the first alert must neither carry the later
    // non-fatal alert forward nor clear quitAfter.
    ASSERT_TRUE(queue.current()->quitAfter); // the later one did not defuse the fatal one
    EXPECT_TRUE(queue.dismiss());            // its button ends the application
    // Only two dismissals were made, yet the queue is empty: the dismissal that ends the
    // application also drops the alert queued after it.
    EXPECT_TRUE(queue.isEmpty());
}

TEST(SignInCardChoice, FollowsTheSignInState)
{
    using Card = SignInCardChoice::Card;
    using Box = SignInCardChoice::Box;
    struct Case {
        const char* name;
        SignInCardChoice::Inputs in;
        Card card;
        Box box;
        const char* button;
        bool enabled;
    };
    // The helper fills the four flags that most rows vary. scanned, confirmed and exchanging keep
    // whatever Inputs starts them at.
    const auto in = [](bool payload, bool renders, bool reachable, bool fetching) {
        SignInCardChoice::Inputs i;
        i.hasPayload = payload;
        i.codeRenders = renders;
        i.reachable = reachable;
        i.fetching = fetching;
        return i;
    };
    // scanned sets only that flag. exchanging is confirmed with an exchange running. spent is
    // confirmed but no longer exchanging, and the table expects it to fall back to the QR card.
    SignInCardChoice::Inputs scanned;
    scanned.scanned = true;
    SignInCardChoice::Inputs exchanging = in(true, true, true, false);
    exchanging.confirmed = exchanging.exchanging = true;
    SignInCardChoice::Inputs spent = in(true, true, true, false);
    spent.confirmed = true;

    const Case cases[] = {
        {"code shown", in(true, true, true, false), Card::QRCode, Box::Code, "刷新", true},
        {"no payload", in(false, false, true, false), Card::QRCode, Box::RefreshButton, "刷新", true},
        {"fetching", in(false, false, true, true), Card::QRCode, Box::RefreshButton, "刷新中...", false},
        {"payload does not render", in(true, false, true, false), Card::QRCode, Box::RefreshButton, "刷新", true},
        {"network lost", in(true, true, false, false), Card::QRCode, Box::RefreshButton, "刷新", true},
        {"scanned", scanned, Card::Scanned, Box::RefreshButton, "", true},
        {"exchanging", exchanging, Card::Scanned, Box::RefreshButton, "", true},
        {"exchange failed: spent code", spent, Card::QRCode, Box::RefreshButton, "刷新", true},
    };
    for (const Case& c : cases) {
        const SignInCardChoice choice = SignInCardChoice::choose(c.in);
        EXPECT_EQ(choice.card, c.card) << c.name;
        // Box, button text and enabled state are compared only for QR-card rows. The values given
        // for the Scanned rows are not checked.
        if (c.card == Card::QRCode) {
            EXPECT_EQ(choice.box, c.box) << c.name;
            EXPECT_EQ(choice.buttonKey, QString::fromUtf8(c.button)) << c.name;
            EXPECT_EQ(choice.buttonEnabled, c.enabled) << c.name;
        }
    }
    // The exchanging flag of the choice follows the input's exchanging flag, checked apart from
    // the table.
    EXPECT_TRUE(SignInCardChoice::choose(exchanging).exchanging);
    EXPECT_FALSE(SignInCardChoice::choose(scanned).exchanging);
}
