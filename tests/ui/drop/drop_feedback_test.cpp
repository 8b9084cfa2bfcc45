// The timing of both drop targets: when the panel comes and goes, what a drop and its results show.
#include "capture/clipboard/send_results.h"
#include "core/notification_names.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"
#include "ui/drop/drop_target_controller.h"
#include "ui/drop/mini_panel_controller.h"
#include "ui/drop/drop_support.h"

#include <gtest/gtest.h>

using namespace tn;
using test::files;
using S = MiniPanelDisplayState;

namespace tn {
// Readable states in failure messages.
inline void PrintTo(MiniPanelDisplayState s, std::ostream* os)
{
    *os << stateName(s);
}
} // namespace tn

namespace {

// Records what the panel controller asks of its window instead of drawing one. Tests read
// `visible`, how many times it was shown, and each message it was given.
struct FakePanelWindow : PanelWindow {
    bool visible = false;
    int shown = 0;
    QStringList messages;
    bool isVisible() const override { return visible; }
    // Each call is counted, even on a window that is already visible. This lets a test tell a
    // panel that stayed up (shown == 1) from one brought up a second time.
    void showAtBottomRight() override
    {
        visible = true;
        ++shown;
    }
    void orderOut() override { visible = false; }
    void showMessage(const QString& text) override { messages << text; }
};

// What both targets share: a clock, a notification center, the posts they make, the log.
struct DropFixture : ::testing::Test {
    // The observer uses Posting delivery, so every DidReceiveFileURL userInfo is appended to
    // `posts` as it is posted, in posting order. `result(…, n)` depends on that order to find the
    // n-th file.
    DropFixture()
    {
        postsToken = center.addObserver(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr,
                                        NotificationCenter::Delivery::Posting,
                                        [this](const Notification& n) { posts << n.userInfo; });
    }
    // Reads "fileURL" from each post in order. A post without that key yields an empty QUrl, which
    // makes a mismatch show up in the comparison.
    QList<QUrl> postedUrls() const
    {
        QList<QUrl> urls;
        for (const QVariantMap& p : posts) {
            urls << p.value(QStringLiteral("fileURL")).toUrl();
        }
        return urls;
    }
    // A result for the n-th posted file (as the router reports it), or an anonymous one (n < 0).
    void result(bool succeeded, int n = -1)
    {
        // With n < 0 the map stays empty, so the result carries no item id and cannot be matched
        // to any drop. It stands for another sender's result, such as a copied text.
        QVariantMap info;
        if (n >= 0) {
            // `posts.at(n)` requires n < posts.size(). Tests that reuse indices clear `posts`
            // before each drop so that index 0 is the current drop's first file.
            info.insert(QString::fromLatin1(SendResults::KeyItemID), posts.at(n).value(SendResults::KeyItemID));
        }
        center.post(QString::fromLatin1(succeeded ? Notifications::FileUploadSucceeded : Notifications::FileUploadFailed),
                    nullptr, info);
        test::processEvents(); // results are delivered on the main queue
    }

    // `advance()` and `runPending()` on this clock fire the controllers' hide, reset and time-out
    // timers, so no test waits in real time.
    test::FakeScheduler clock;
    NotificationCenter center;
    // The gate handed to both controllers reads these flags on each call, so a test can change
    // sign-in, reachability or a busy transfer between calls.
    test::DropFlags flags;
    QList<QVariantMap> posts;
    ObserverToken postsToken;
    test::LogCapture log;
};

// `window` is declared before `panel`, so it is constructed before the panel's constructor
// receives it. The lambdas read `mainWindowHidden` and `carriesFiles` on every call, so a test can
// flip them between steps.
struct PanelTest : DropFixture {
    PanelTest()
        : panel({flags.gate(), [this] { return mainWindowHidden; }, [this] { return carriesFiles; },
                 [this] { ++mainWindowShown; }, center, clock},
                window)
    {
    }
    // A file drag brings the panel up and enters it.
    void dragIn()
    {
        // The global drag must come first: it is what brings the panel up, and only then does
        // entering it have a shown panel to enter.
        panel.handleGlobalDrag();
        panel.dragEntered();
    }

    bool mainWindowHidden = true;
    bool carriesFiles = true;
    int mainWindowShown = 0;
    FakePanelWindow window;
    MiniPanelController panel;
};

} // namespace

// Only the first row shows the panel. Each of the other rows turns off exactly one condition: main
// window hidden, signed in, or the drag carrying files.
TEST_F(PanelTest, ComesUpOnlyForAFileDragWhileTheMainWindowIsHiddenAndSignedIn)
{
    struct Case {
        bool mainHidden, signedIn, carriesFiles, shown;
    };
    const Case cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false}, // an ordinary drag
    };
    for (const Case& c : cases) {
        // Resets the fake's fields before each row, so a panel shown by an earlier row cannot make
        // a later row pass.
        window = FakePanelWindow{};
        mainWindowHidden = c.mainHidden;
        flags.signedIn = c.signedIn;
        carriesFiles = c.carriesFiles;
        panel.handleGlobalDrag();
        EXPECT_EQ(window.visible, c.shown);
    }
}

// A second global drag while the drop is sending cancels the 1000 ms hide. At 5000 ms the panel is
// still up, was shown only once, and still reads sending.
TEST_F(PanelTest, AVisiblePanelKeepsItsStateAndLosesItsPendingHide)
{
    dragIn();
    ASSERT_TRUE(panel.performDrop(files({"a.png"})));
    panel.scheduleHide(Ms{1000});
    panel.handleGlobalDrag();
    clock.advance(5000);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.shown, 1);
    EXPECT_EQ(panel.displayState.get(), S::sending);
}

// The first release happens while the drag still hovers over the panel, so nothing is scheduled.
// After the drag exits, the release hides the idle panel exactly 1000 ms later: 999 ms keeps it,
// one more millisecond hides it.
TEST_F(PanelTest, AReleaseWithNothingDroppedHidesTheIdlePanelASecondLater)
{
    panel.handleGlobalDrag();
    panel.dragEntered();
    panel.handleMouseUp(); // released over the panel, still hovering: stays
    clock.advance(5000);
    EXPECT_TRUE(window.visible);

    panel.dragExited();
    panel.handleMouseUp();
    clock.advance(999);
    EXPECT_TRUE(window.visible);
    clock.advance(1);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
}

// c.txt is skipped, so only two files are posted. Their indices 0 and 1 are what `result()` refers
// to below.
TEST_F(PanelTest, ADropSendsItsFilesAndShowsTheirOutcomeOnly)
{
    dragIn();
    EXPECT_TRUE(panel.performDrop(files({"a.png", "b.png", "c.txt"})));
    EXPECT_EQ(postedUrls(), files({"a.png", "b.png"}));
    for (const QVariantMap& p : posts) {
        EXPECT_FALSE(p.contains(QStringLiteral("isScreenshot")));
    }
    EXPECT_EQ(panel.displayState.get(), S::sending);
    EXPECT_TRUE(log.contains(QStringLiteral("悬浮窗拖拽：跳过 1 个不在白名单的文件")));
    EXPECT_EQ(window.messages, QStringList{QStringLiteral("已跳过 1 个不支持格式")});

    // The state stays sending until both posted files have reported. The first failure settles the
    // drop as failed, and a second report for file 1 changes nothing. The outcome stays for 1500
    // ms: hidden at 1500, not at 1499.
    result(true);    // somebody else's (a copied text)
    result(true, 0); // the first of two
    EXPECT_EQ(panel.displayState.get(), S::sending);
    result(false, 1);
    EXPECT_EQ(panel.displayState.get(), S::failed);
    result(true, 1); // said twice: no longer ours
    EXPECT_EQ(panel.displayState.get(), S::failed);
    clock.advance(1499);
    EXPECT_TRUE(window.visible);
    clock.advance(1);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
}

// Failure wins whichever file reports first. Success needs both results to be successes. Each row
// ends with the panel hidden after 1500 ms, so the next row starts from a fresh drag.
TEST_F(PanelTest, AnyFailedFileMakesTheDropFailedWhateverTheOrderOfResults)
{
    struct Case {
        int first;
        bool firstSucceeded;
        int second;
        bool secondSucceeded;
        S outcome;
    };
    const Case cases[] = {
        {0, true, 1, false, S::failed},
        {0, false, 1, true, S::failed},
        {1, false, 0, true, S::failed},
        {1, true, 0, true, S::success},
    };
    for (const Case& c : cases) {
        // Clears the previous row's posts so that indices 0 and 1 name this row's two files.
        posts.clear();
        dragIn();
        ASSERT_TRUE(panel.performDrop(files({"a.png", "b.pdf"})));
        result(c.firstSucceeded, c.first);
        EXPECT_EQ(panel.displayState.get(), S::sending);
        result(c.secondSucceeded, c.second);
        EXPECT_EQ(panel.displayState.get(), c.outcome);
        clock.advance(1500);
        EXPECT_FALSE(window.visible);
    }
}

// This observer answers synchronously inside the post itself, re-posting success with the same
// userInfo and therefore the same item id. The result is thus queued before `performDrop` returns.
// The test checks that the controller's own move to sending does not replace it once
// `processEvents` delivers it.
TEST_F(PanelTest, AResultThatComesDuringThePostIsNotOverwritten)
{
    ObserverToken router = center.addObserver(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr,
                                              NotificationCenter::Delivery::Posting, [this](const Notification& n) {
                                                  center.post(QString::fromLatin1(Notifications::FileUploadSucceeded),
                                                              nullptr, n.userInfo);
                                              });
    dragIn();
    panel.performDrop(files({"a.png"}));
    test::processEvents();
    EXPECT_EQ(panel.displayState.get(), S::success);
}

// With a transfer already active, the drop is taken but nothing is posted. Busy is shown at once
// and hides after 1500 ms. No separate window message is sent.
TEST_F(PanelTest, ABusyLinkShowsBusyAtOnceAndHides)
{
    flags.transferActive = true;
    dragIn();
    EXPECT_TRUE(panel.performDrop(files({"a.png"})));
    EXPECT_EQ(panel.displayState.get(), S::busy);
    EXPECT_TRUE(posts.isEmpty());
    EXPECT_TRUE(window.messages.isEmpty()); // the panel itself says it
    clock.advance(1500);
    EXPECT_FALSE(window.visible);
}

// An unsupported drop shows its state for 1500 ms after the release, then the panel hides and goes
// back to waitingForDrop.
TEST_F(PanelTest, UnsupportedFilesShowTheirNoticeThenThePanelGoesUnlessANewDropCame)
{
    dragIn();
    EXPECT_TRUE(panel.performDrop(files({"x.zip"})));
    EXPECT_EQ(panel.displayState.get(), S::unsupportedFormat);
    panel.handleMouseUp(); // the release that ended the drop
    clock.advance(1499);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(panel.displayState.get(), S::unsupportedFormat);
    clock.advance(1);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);

    // The second half shows a newer drop outliving the first. The zip is dropped at 0 ms and a png
    // at 1000 ms. At 2000 ms the zip's 1500 ms reset and hide have passed, yet the png's sending
    // state and the panel remain, even 5000 ms after the next release.
    dragIn();
    panel.performDrop(files({"x.zip"}));
    clock.advance(1000);
    panel.dragEntered();
    panel.performDrop(files({"a.png"}));
    clock.advance(1000); // past the first drop's reset and hide
    EXPECT_EQ(panel.displayState.get(), S::sending);
    panel.handleMouseUp();
    clock.advance(5000);
    EXPECT_TRUE(window.visible);
}

// A refused drop leaves the state at waitingForDrop and hides the panel later. The wait is 1500 ms
// when a message was shown and 1000 ms for a web link, which is not taken and so behaves like a
// plain release.
TEST_F(PanelTest, ARefusedDropSaysWhyAndThePanelGoesAfterItsMessage)
{
    struct Case {
        bool signedIn, reachable;
        const char* dropped;
        bool taken;
        QStringList messages;
        qint64 hideAfter;
    };
    const Case cases[] = {
        {false, true, "a.png", true, {QStringLiteral("请先登录")}, 1500},
        {true, false, "a.png", true, {QStringLiteral("已断开与手机的通讯")}, 1500},
        {true, true, "https://example.com/page", false, {}, 1000}, // a web link: as a release
    };
    for (const Case& c : cases) {
        window.messages.clear();
        // Sign-in is forced on for `dragIn()` so the panel comes up. The row's flags only apply to
        // the drop itself.
        flags.signedIn = true;
        dragIn();
        flags.signedIn = c.signedIn;
        flags.reachable = c.reachable;
        EXPECT_EQ(panel.performDrop(files({c.dropped})), c.taken) << c.dropped;
        panel.handleMouseUp(); // a release after the drop does not cut the message short
        EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
        EXPECT_EQ(window.messages, c.messages);
        clock.advance(c.hideAfter - 1);
        EXPECT_TRUE(window.visible) << c.dropped;
        clock.advance(1);
        EXPECT_FALSE(window.visible) << c.dropped;
    }
    EXPECT_TRUE(posts.isEmpty());
}

// A double click shows the main window, hides the panel and resets its state. The drop's later
// result then changes neither the state nor the visibility.
TEST_F(PanelTest, ADoubleClickOpensTheMainWindowAndLaterResultsChangeNothing)
{
    dragIn();
    panel.performDrop(files({"a.png"}));
    panel.doubleClicked();
    EXPECT_EQ(mainWindowShown, 1);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
    result(true, 0);
    EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
    EXPECT_FALSE(window.visible);
}

// The send time-out is 120000 ms. At 119999 ms the state is still sending, and the next
// millisecond hides the panel, returns to waitingForDrop and logs the give-up line.
TEST_F(PanelTest, ASendWithoutResultGivesUpAfterTheTimeOut)
{
    dragIn();
    panel.performDrop(files({"a.pdf"}));
    clock.advance(119'999);
    EXPECT_EQ(panel.displayState.get(), S::sending);
    clock.advance(1);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
    EXPECT_TRUE(log.contains(QStringLiteral("悬浮窗拖拽：未收到发送结果，恢复等待")));
}

// After the time-out, the last outstanding result is shown as a one-off message instead of a
// state. It reads as success only if both files succeeded: the row with a success before the
// time-out and a failure after, and the reverse row, give the same failure text. The panel comes
// up for 1500 ms with the state still at waitingForDrop.
TEST_F(PanelTest, TheOutcomeOfASendPastTheTimeOutComesUpAsAMessage)
{
    struct Case {
        bool firstSucceeded; // before the time-out
        bool lateSucceeded;
        QString message;
    };
    const Case cases[] = {
        {true, true, QStringLiteral("发送成功，向Orvik提问吧")},
        {true, false, QStringLiteral("好像没成功，重新试试？")},
        {false, true, QStringLiteral("好像没成功，重新试试？")},
    };
    for (const Case& c : cases) {
        posts.clear();
        window.messages.clear();
        dragIn();
        panel.performDrop(files({"a.png", "b.pdf"}));
        result(c.firstSucceeded, 0);
        clock.advance(120'000);
        ASSERT_FALSE(window.visible);
        result(c.lateSucceeded, 1);
        EXPECT_TRUE(window.visible);
        EXPECT_EQ(panel.displayState.get(), S::waitingForDrop);
        EXPECT_EQ(window.messages, QStringList{c.message});
        clock.advance(1500);
        EXPECT_FALSE(window.visible);
    }

    // On a panel in use the message comes alone: the newer drop keeps its state and the panel.
    posts.clear();
    window.messages.clear();
    dragIn();
    panel.performDrop(files({"a.png"}));
    clock.advance(120'000);
    dragIn();
    panel.performDrop(files({"b.png"}));
    result(false, 0);
    EXPECT_EQ(window.messages, QStringList{QStringLiteral("好像没成功，重新试试？")});
    EXPECT_EQ(panel.displayState.get(), S::sending);
    clock.advance(5000);
    EXPECT_TRUE(window.visible);
}

namespace {

// The card reports its messages through this callback, collected into `messages`. It has no
// window, so hover and its state stand for what is shown.
struct CardTest : DropFixture {
    CardTest()
        : card({flags.gate(), center, clock, [this](const QString& m) { messages << m; }})
    {
    }
    // A drag over the page, released: the drop is taken (or not) and processed a moment later.
    bool drop(const QList<QUrl>& urls)
    {
        // `handleDrop` only takes the drop; its processing is scheduled on the clock. `runPending`
        // runs it, so the state read after `drop()` is the processed one.
        card.updateHoverState(true);
        const bool taken = card.handleDrop(true, urls);
        EXPECT_EQ(card.dropState.get(), S::waitingForDrop); // the card first follows the end of the drag
        clock.runPending();
        return taken;
    }

    QStringList messages;
    DropTargetController card;
};

} // namespace

// Hover switches between hovering and waitingForDrop only. Once an outcome such as
// unsupportedFormat is shown, hovering does not replace it.
TEST_F(CardTest, HoverShowsTheCardOnlyWhileNothingElseIsShown)
{
    card.updateHoverState(true);
    EXPECT_EQ(card.dropState.get(), S::hovering);
    card.updateHoverState(false);
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);

    drop(files({"x.zip"}));
    card.updateHoverState(true);
    EXPECT_EQ(card.dropState.get(), S::unsupportedFormat);
}

TEST_F(CardTest, ADropSendsAndShowsItsOwnResultFor1_5s)
{
    ASSERT_TRUE(drop(files({"a.png"})));
    EXPECT_EQ(card.dropState.get(), S::sending);
    ASSERT_EQ(postedUrls(), files({"a.png"}));
    // `QVariantMap::keys()` returns the keys in sorted order, so this checks that the post has
    // exactly these two keys, not the order they were inserted.
    EXPECT_EQ(posts[0].keys(), (QStringList{QStringLiteral("fileURL"), QStringLiteral("itemID")}));

    // Only the first result carrying this drop's item id counts. An anonymous result before it and
    // a second result after it are both ignored. After the 1500 ms reset, a further result finds
    // no drop to apply to.
    result(false); // a copied text's result is not this drop's
    EXPECT_EQ(card.dropState.get(), S::sending);
    result(true, 0);
    EXPECT_EQ(card.dropState.get(), S::success);
    result(false, 0); // a second result is ignored
    EXPECT_EQ(card.dropState.get(), S::success);
    clock.advance(1500);
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
    result(true, 0); // in waitingForDrop nothing happens
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
}

// Neither outcome posts anything. Rescheduling the reset at 1000 ms moves the deadline to 2500 ms
// rather than keeping the first one: 1499 ms later the outcome is still shown, and one more
// millisecond resets it.
TEST_F(CardTest, OutcomesWithoutASendResetAfter1_5sFromTheLastSchedule)
{
    struct Case {
        QList<QUrl> urls;
        bool busy;
        S state;
        QStringList messages;
    };
    const Case cases[] = {
        {files({"x.zip"}), false, S::unsupportedFormat, {QStringLiteral("仅支持 PDF/Word/PPT/图片格式")}},
        {files({"a.png"}), true, S::busy, {}},
    };
    for (const Case& c : cases) {
        messages.clear();
        flags.transferActive = c.busy;
        ASSERT_TRUE(drop(c.urls));
        EXPECT_EQ(card.dropState.get(), c.state);
        EXPECT_EQ(messages, c.messages);
        clock.advance(1000);
        card.scheduleDropReset(Ms{1500});
        clock.advance(1499);
        EXPECT_EQ(card.dropState.get(), c.state);
        clock.advance(1);
        EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
    }
    EXPECT_TRUE(posts.isEmpty());
}

// With no phone reachable, the drop is refused before anything is scheduled. It is not taken, the
// state never leaves waitingForDrop, and the reason goes out as a message.
TEST_F(CardTest, ARefusedDropIsNotTakenAndSaysWhy)
{
    flags.reachable = false;
    EXPECT_FALSE(drop(files({"a.png"})));
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
    EXPECT_EQ(messages, QStringList{QStringLiteral("已断开与手机的通讯")});
    EXPECT_TRUE(posts.isEmpty());
}

// A connection change resets at once and forgets the send in flight, so its result arriving later
// finds nothing to update.
TEST_F(CardTest, AConnectionChangeHidesTheCardAtOnceAndForgetsTheSend)
{
    drop(files({"a.png"}));
    card.resetOnConnectionChange();
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
    result(true, 0);
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
}

// On time-out the card only logs and resets; it sends no message. The late result then becomes a
// single message, and a repeated result for the same item produces no second one.
TEST_F(CardTest, ASendWithoutResultGivesUpAfterTheTimeOutAndItsLateOutcomeIsAMessage)
{
    drop(files({"a.pdf"}));
    clock.advance(120'000);
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
    EXPECT_TRUE(log.contains(QStringLiteral("主窗口拖拽：未收到发送结果，恢复等待")));
    EXPECT_TRUE(messages.isEmpty());

    result(false, 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("好像没成功，重新试试？")});
    EXPECT_EQ(card.dropState.get(), S::waitingForDrop);
    result(true, 0); // said twice: no longer anyone's
    EXPECT_EQ(messages.size(), 1);
}
