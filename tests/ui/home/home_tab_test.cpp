/*
 * Builds HomeTab inside a host widget the size of the main window's tab area. It drives the tab
 * through Observable link flags, a DropFlags gate, an accessibility trust-and-request pair and a
 * fake clock. The link flags choose the status pill and the tip set the carousel shows. The tests
 * check page counts, page layout across widths, glides that paint pictures rather than page
 * widgets, pausing while hidden, wheel and drag turns, and the drop card with its messages.
 * build() recreates the tab from the current flags, so flags set before it form the starting
 * state.
 */
#include "core/notification_names.h"
#include "support/fake_scheduler.h"
#include "support/qt_printers.h"
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/drop/drop_feedback_view.h"
#include "ui/drop/drop_support.h"
#include "ui/home/home_tab.h"
#include "ui/home/page_dots.h"
#include "ui/home/status_pill.h"
#include "ui/home/tips_carousel.h"
#include "ui/kit/animations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QWheelEvent>

#include <optional>

using namespace tn;
using test::files;
using S = MiniPanelDisplayState;

namespace {

// The main window's tab area: 800 wide less the 160 of the sidebar and its divider.
constexpr QSize kTabArea{639, 600};

struct HomeTabTest : ::testing::Test {
    HomeTabTest()
    {
        // Animations start off; the glide test turns them back on after building.
        Animations::setEnabled(false);
        // The host gets a filled Base background, so grabs of it have a defined colour that the
        // glide test can change.
        host.setAutoFillBackground(true);
        host.setBackgroundRole(QPalette::Base);
        host.resize(kTabArea);
        postsToken = center.addObserver(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr,
                                        NotificationCenter::Delivery::Posting,
                                        [this](const Notification& n) { posts << n.userInfo; });
    }

    // Any earlier tab is deleted first, so each call gives a fresh tab built from the current
    // Observable values and flags; the tab is a child of host.
    HomeTab* build()
    {
        HomeTab::Config config;
        delete tab;
        // The lambdas capture this, so axTrusted can change after build and the tab reads the new
        // value whenever it asks.
        tab = new HomeTab({lan, gateway, online, reachable, flags.gate(), [this] { return axTrusted; },
                           [this] { ++axRequests; }, center, clock, config},
                          &host);
        tab->resize(kTabArea);
        host.show();
        tab->show();
        // Lets layout and show events run before the tests read any geometry.
        test::processEvents();
        return tab;
    }
    // Each change is followed by an event-loop pass, so whatever the tab does in response through
    // the loop has happened before the next check.
    void setLink(Observable<bool>& flag, bool value)
    {
        flag.set(value);
        test::processEvents();
    }
    void drag(const QList<QUrl>& urls, bool release)
    {
        QMimeData mime;
        mime.setUrls(urls);
        // The point (300, 300) lies inside the 639x600 tab area.
        const QPoint at(300, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tab, &enter);
        if (release) {
            QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tab, &drop);
            // Kept in a field, because the event object ends with this block.
            lastDropAccepted = drop.isAccepted();
            // Runs what the drop left pending on the fake clock before the test checks the card.
            clock.runPending();
        }
    }
    QLabel* visibleTitle() const
    {
        // The page that fills the carousel now.
        const QPoint centre = tab->carousel()->mapTo(&host, tab->carousel()->rect().center());
        // The page now showing is the one whose rectangle, mapped into host coordinates, holds the
        // carousel's centre; mapping both into host coordinates compares pages that sit in a
        // moving strip against the fixed carousel.
        for (TipPageView* page : tab->carousel()->pageViews()) {
            if (page->geometry().translated(page->parentWidget()->mapTo(&host, QPoint())).contains(centre)) {
                // value(0) gives nullptr when the page has no label.
                return page->findChildren<QLabel*>().value(0);
            }
        }
        return nullptr;
    }

    Observable<bool> lan{false}, gateway{false}, online{false}, reachable{true};
    bool axTrusted = true;
    int axRequests = 0;
    test::DropFlags flags;
    test::FakeScheduler clock;
    NotificationCenter center;
    QList<QVariantMap> posts;
    ObserverToken postsToken;
    bool lastDropAccepted = false;
    QWidget host;
    HomeTab* tab = nullptr;
};

} // namespace

TEST_F(HomeTabTest, TheLinkChoosesThePillAndTheTips)
{
    build();
    // Nothing is connected at the start, which gives the disconnected pill and the three-page set.
    EXPECT_EQ(tab->statusPill()->text(), QStringLiteral("已断开与手机的通讯"));
    EXPECT_EQ(tab->pageDots()->count(), 3);
    test::saveScreenshots(host, QStringLiteral("home-disconnected"));

    // The dots are set to 3 pages on page 0, then a click at dot 2's centre turns the carousel to
    // page 2.
    tab->pageDots()->setPages(3, 0);
    QTest::mouseClick(tab->pageDots(), Qt::LeftButton, {}, tab->pageDots()->dotCenter(2));
    EXPECT_EQ(tab->carouselModel().currentPage(), 2);

    // The LAN phone connects: four tips, from the first, and the pill turns green.
    setLink(lan, true);
    // The new page set opens on page 0, even though page 2 was showing.
    EXPECT_EQ(tab->pageDots()->count(), 4);
    EXPECT_EQ(tab->carouselModel().currentPage(), 0);
    EXPECT_EQ(visibleTitle()->text(), QStringLiteral("复制一段文案，然后直接问Orvik"));
    EXPECT_EQ(tab->statusPill()->status().tone, LinkStatus::Tone::synced);
    test::saveScreenshots(host, QStringLiteral("home-connected-lan"));

    setLink(lan, false);
    setLink(gateway, true); // gateway up, phone away: connected tips under a gray pill
    EXPECT_EQ(tab->pageDots()->count(), 4);
    EXPECT_EQ(tab->statusPill()->text(), QStringLiteral("已断开与手机的通讯"));
    setLink(online, true);
    EXPECT_EQ(tab->statusPill()->text(), QStringLiteral("使用网络与手机信息同步中..."));
    // Unreachable overrides the rest, so the offline text shows even with the gateway up and the
    // phone online.
    setLink(reachable, false);
    EXPECT_EQ(tab->statusPill()->text(), QStringLiteral("网络不可用"));
}

TEST_F(HomeTabTest, ANewPageSetOpensOnItsFirstPage)
{
    // Signed in, the gateway not yet connected: three pages. It connects just after, as at every launch.
    build();
    // On connect the three pages become four, and the carousel starts again on the first page.
    setLink(gateway, true);
    EXPECT_EQ(tab->carouselModel().currentPage(), 0);
    EXPECT_EQ(visibleTitle()->text(), QStringLiteral("复制一段文案，然后直接问Orvik"));
    // Two automatic turns of 5000 ms each reach page 2.
    clock.advance(5000);
    clock.advance(5000);
    EXPECT_EQ(tab->carouselModel().currentPage(), 2);
    // Back to three pages, the carousel opens on the first page again, and its title differs from
    // the first connected title.
    setLink(gateway, false);
    EXPECT_EQ(tab->carouselModel().currentPage(), 0);
    EXPECT_EQ(visibleTitle()->text(), QStringLiteral("手机端唤醒Orvik后将自动建立通讯"));
}

TEST_F(HomeTabTest, EveryPageOfASetHasItsPictureTitleAndNoteAtTheSameHeights)
{
    // Set before build, so the tab starts without trust and shows the hint.
    axTrusted = false; // the hint shows on the second connected page
    for (const bool connected : {true, false}) {
        // The gateway flag is set before build, so each tab starts from that page set.
        setLink(gateway, connected);
        build();
        // At 400 wide some titles take two lines and others one.
        for (const int width : {kTabArea.width(), 400}) {
            // At each width, every page's picture, title and note must sit exactly where the first
            // page's do.
            tab->resize(width, kTabArea.height());
            test::processEvents();
            const QList<TipPageView*> pages = tab->carousel()->pageViews();
            ASSERT_FALSE(pages.isEmpty());
            const TipPageView* first = pages.front();
            std::optional<QRect> note;
            for (const TipPageView* page : pages) {
                const QString where = QStringLiteral("%1 wide, %2").arg(width).arg(page->title()->text());
                EXPECT_EQ(page->picture()->geometry(), first->picture()->geometry()) << where.toStdString();
                EXPECT_EQ(page->title()->geometry(), first->title()->geometry()) << where.toStdString();
                // The title's height must be at least what its text needs at its width, so a
                // two-line title is not cut off.
                EXPECT_GE(page->title()->height(), page->title()->heightForWidth(page->title()->width())) << where.toStdString();
                if (page->note()) {
                    // value_or makes the first note its own reference, and every later note must
                    // match it.
                    EXPECT_EQ(page->note()->geometry(), note.value_or(page->note()->geometry())) << where.toStdString();
                    note = page->note()->geometry();
                    EXPECT_GT(note->top(), page->title()->geometry().bottom());
                }
                // The hint must fit between its page's title and its note.
                if (page->accessibilityHint()) {
                    const QRect hint = page->accessibilityHint()->geometry();
                    EXPECT_GT(hint.top(), page->title()->geometry().bottom());
                    EXPECT_LT(hint.bottom(), page->note()->geometry().top());
                }
            }
            // Only the connected set has notes.
            EXPECT_EQ(note.has_value(), connected);
        }
    }
}

TEST_F(HomeTabTest, TurnsGlidePicturesOfThePagesAndPaintNoPageWidget)
{
    build();
    Animations::setEnabled(true);
    TipsCarousel* carousel = tab->carousel();
    // The carousel's rectangle in host coordinates, so that only this region is grabbed.
    const QRect area(carousel->mapTo(&host, QPoint()), carousel->size());
    struct PaintCounter : QObject {
        const TipsCarousel* carousel;
        int pagePaints = 0;
        int carouselPaints = 0;
        // Counts paints only while a glide runs, splitting them into the carousel's own and any
        // descendant's; it returns false, so painting goes ahead.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && carousel->isGliding()) {
                ++(watched == carousel ? carouselPaints : pagePaints);
            }
            return false;
        }
    } counter;
    counter.carousel = carousel;
    carousel->installEventFilter(&counter);
    // Filters go on every descendant that exists now, so a page widget painting during a glide is
    // caught.
    for (QWidget* w : carousel->findChildren<QWidget*>()) {
        w->installEventFilter(&counter);
    }

    // Twice: the second time on another palette, which the pictures must follow.
    for (const QColor& base : {host.palette().color(QPalette::Base), QColor(40, 44, 52)}) {
        QPalette palette = host.palette();
        palette.setColor(QPalette::Base, base);
        host.setPalette(palette);
        test::processEvents();
        const QImage atRest = host.grab(area).toImage();
        // A glide starts where the strip stands: its first frame is the pages as they were.
        clock.advance(5000);
        ASSERT_TRUE(carousel->isGliding());
        EXPECT_EQ(host.grab(area).toImage(), atRest) << base.name().toStdString();
        // qWaitFor waits in real time, up to 5000 ms, for the glide to end.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !carousel->isGliding(); }, 5000));
        // At rest, the strip must stand exactly where the model places it.
        EXPECT_EQ(carousel->stripX(), tab->carouselModel().stripOffset(carousel->width()));
    }
    // Over the two glides, the carousel painted more than twice and no page widget painted at all.
    EXPECT_GT(counter.carouselPaints, 2);
    EXPECT_EQ(counter.pagePaints, 0);
}

TEST_F(HomeTabTest, NoTurnsWhileTheWindowIsMinimizedOrHidden)
{
    build();
    // While minimized, 20000 ms bring no turn; after showNormal the next turn comes a full 5000 ms
    // later.
    host.showMinimized();
    test::processEvents();
    clock.advance(20000);
    EXPECT_EQ(tab->carouselModel().currentPage(), 0);
    host.showNormal();
    test::processEvents();
    clock.advance(5000);
    EXPECT_EQ(tab->carouselModel().currentPage(), 1);

    // While hidden, page 1 is kept through 20000 ms; showing the host again resets to page 0.
    host.hide();
    clock.advance(20000);
    EXPECT_EQ(tab->carouselModel().currentPage(), 1);
    host.show(); // comes on screen again: from the first page
    test::processEvents();
    EXPECT_EQ(tab->carouselModel().currentPage(), 0);
    clock.advance(5000);
    EXPECT_EQ(tab->carouselModel().currentPage(), 1);
}

TEST_F(HomeTabTest, EveryPillStateAndTipPageLooksRight)
{
    // Each tuple holds reachable, lan, gateway, online and a screenshot name.
    const std::tuple<bool, bool, bool, bool, const char*> pills[] = {
        {false, false, false, false, "pill-offline"},
        {true, true, false, false, "pill-lan"},
        {true, false, true, true, "pill-gateway"},
        {true, false, false, false, "pill-disconnected"},
    };
    build();
    for (const auto& [net, l, g, o, name] : pills) {
        StatusPill pill;
        pill.setStatus(LinkStatus::of(net, l, g, o));
        pill.resize(pill.sizeHint());
        test::saveScreenshots(pill, QString::fromLatin1(name));
        // The pill must be wider than its bare text, which leaves room around it.
        EXPECT_GT(pill.width(), QFontMetrics(pill.font()).horizontalAdvance(pill.text())) << name;
    }
    axTrusted = false;
    setLink(gateway, true);
    build(); // rebuilt, as the main window does on each visit
    for (int page = 0; page < 4; ++page) {
        // dotClicked is called directly for pages 0 to 3 of the connected set, then for pages 0 to
        // 2 of the disconnected one.
        tab->pageDots()->dotClicked(page);
        test::saveScreenshots(host, QStringLiteral("home-tip-%1").arg(page + 1));
    }
    setLink(gateway, false);
    for (int page = 0; page < 3; ++page) {
        tab->pageDots()->dotClicked(page);
        test::saveScreenshots(host, QStringLiteral("home-disconnected-tip-%1").arg(page + 1));
    }
}

TEST_F(HomeTabTest, TheAccessibilityHintAsksAndGoesAwayOnceGranted)
{
    axTrusted = false;
    setLink(lan, true);
    build();
    // Dot 1 is the second connected page, which carries the hint.
    tab->pageDots()->dotClicked(1);
    QAbstractButton* hint = nullptr;
    // Searches the pages for a hint that is visible within the host.
    for (TipPageView* page : tab->carousel()->pageViews()) {
        if (page->accessibilityHint() && page->accessibilityHint()->isVisibleTo(&host)) {
            hint = page->accessibilityHint();
        }
    }
    ASSERT_NE(hint, nullptr);
    // Trust is granted before the click, so once the tab has made its request it finds trust
    // granted, and the hint must then be hidden.
    axTrusted = true;
    QTest::mouseClick(hint, Qt::LeftButton);
    EXPECT_EQ(axRequests, 1);
    EXPECT_FALSE(hint->isVisibleTo(&host));
}

TEST_F(HomeTabTest, HorizontalWheelsAndDragsTurnThePages)
{
    build();
    const QPointF at(300, 300);
    // A sideways pixel delta of -40 is a swipe past the threshold of 25, so it turns forward to
    // page 1.
    QWheelEvent sideways(at, tab->mapToGlobal(at), QPoint(-40, 0), QPoint(-160, 0), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(tab, &sideways);
    EXPECT_TRUE(sideways.isAccepted());
    EXPECT_EQ(tab->carouselModel().currentPage(), 1);
    // A vertical scroll is left unaccepted, so a parent can take it.
    QWheelEvent down(at, tab->mapToGlobal(at), QPoint(0, -40), QPoint(0, -160), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(tab, &down);
    EXPECT_FALSE(down.isAccepted()); // vertical scrolls belong to someone else
    // Moves the fake clock well past the 350 ms that must separate swipes.
    clock.advance(1000);

    // A drag of a third of the width from the title turns forward.
    QLabel* title = visibleTitle();
    ASSERT_NE(title, nullptr);
    const QPoint start = title->rect().center();
    QTest::mousePress(title, Qt::LeftButton, {}, start);
    // The first small move starts the drag; the second reaches -220, past a fifth of the 639 width
    // (127.8).
    QTest::mouseMove(title, start + QPoint(-30, 0));
    QTest::mouseMove(title, start + QPoint(-220, 0));
    EXPECT_TRUE(tab->carouselModel().isDragging());
    QTest::mouseRelease(title, Qt::LeftButton, {}, start + QPoint(-220, 0));
    // The drag turns from page 1 to page 2, and the strip must stand where the model says.
    EXPECT_EQ(tab->carouselModel().currentPage(), 2);
    EXPECT_EQ(tab->carousel()->stripX(), tab->carouselModel().stripOffset(tab->carousel()->width()));
}

TEST_F(HomeTabTest, DropsShowTheirCardAndMessages)
{
    setLink(lan, true);
    build();
    // Hovering without a release shows the card with its release prompt, and leaving hides it
    // again.
    drag(files({"a.png"}), false);
    EXPECT_TRUE(tab->isCardShown());
    EXPECT_EQ(tab->dropCard()->text(), QStringLiteral("松开鼠标，发送给Orvik"));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(tab, &leave);
    EXPECT_FALSE(tab->isCardShown());

    // The one supported file is posted, and the unsupported one is counted in the hud.
    drag(files({"a.png", "notes.txt"}), true);
    EXPECT_TRUE(lastDropAccepted);
    EXPECT_EQ(posts.size(), 1);
    EXPECT_EQ(tab->dropCard()->text(), QStringLiteral("正在发送给Orvik"));
    EXPECT_EQ(tab->messageHud()->message(), QStringLiteral("已跳过 1 个不支持格式"));
    test::saveScreenshots(host, QStringLiteral("home-drop-sending"));

    // With only an unsupported file, the card shows its unsupported face and hides 1500 ms later
    // on the fake clock.
    drag(files({"x.zip"}), true);
    EXPECT_EQ(tab->dropCard()->text(), QStringLiteral("暂不支持此文件格式"));
    EXPECT_EQ(tab->messageHud()->message(), QStringLiteral("仅支持 PDF/Word/PPT/图片格式"));
    test::saveScreenshots(host, QStringLiteral("home-drop-unsupported"));
    clock.advance(1500);
    EXPECT_FALSE(tab->isCardShown());

    // With reachable off, the drop is refused, no card shows, and only the hud message appears.
    flags.reachable = false;
    drag(files({"a.png"}), true);
    EXPECT_FALSE(lastDropAccepted);
    EXPECT_FALSE(tab->isCardShown());
    EXPECT_EQ(tab->messageHud()->message(), QStringLiteral("已断开与手机的通讯"));
    test::saveScreenshots(host, QStringLiteral("home-drop-refused"));
}

TEST_F(HomeTabTest, EveryCardStateLooksRight)
{
    // Both looks of DropFeedbackView, chosen by member pointer: the card plate is 591x560 and the
    // panel plate is 250x320.
    for (const auto& [look, name] : {std::pair{&DropFeedbackView::cardLook, "card"},
                                     std::pair{&DropFeedbackView::panelLook, "panel"}}) {
        DropFeedbackView view(*look);
        const QSize plate = look == &DropFeedbackView::cardLook ? QSize(591, 560) : QSize(250, 320);
        // The widget is the plate plus ShadowMargin on each side, and plateRect must come out at
        // the plate size in every state.
        view.resize(plate + QSize(2, 2) * DropFeedbackView::ShadowMargin);
        QWidget backdrop;
        for (S state : kAllDropStates) {
            view.setState(state);
            EXPECT_EQ(view.plateRect().size().toSize(), plate);
            test::saveScreenshots(view, QStringLiteral("%1-%2").arg(QString::fromLatin1(name), QString::fromLatin1(stateName(state))));
        }
    }
}
