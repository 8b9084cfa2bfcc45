/*
 * Exercises MiniFloatPanel against a fake drag monitor and a fake clock. The fixture builds the
 * panel with a drop gate taken from DropFlags, records every file URL posted through the
 * notification center, and sends synthetic drag-enter and drop events to the panel. The tests
 * check when the monitor brings the panel up, where it sits, and what a drop sends or refuses.
 * They also cover the double-click, moving the panel by its background, and a screenshot for each
 * display state.
 */
#include "core/notification_names.h"
#include "support/fake_global_drag_monitor.h"
#include "support/fake_scheduler.h"
#include "support/qt_printers.h"
#include "support/screenshots.h"
#include "support/wait.h"
#include "ui/drop/drop_feedback_view.h"
#include "ui/drop/mini_float_panel.h"
#include "ui/drop/drop_support.h"
#include "ui/kit/animations.h"
#include "ui/kit/message_toast.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTest>

using namespace tn;
using test::files;
using S = MiniPanelDisplayState;

namespace {

struct PanelWidgetTest : ::testing::Test {
    PanelWidgetTest()
    {
        // Set before the panel is built, so the panel is created with animations off.
        Animations::setEnabled(false);
        auto fake = std::make_unique<test::FakeGlobalDragMonitor>();
        // The fixture keeps a raw pointer so it can drive drags, while ownership of the monitor
        // moves into the panel's dependencies.
        monitor = fake.get();
        MiniFloatPanel::Dependencies deps{flags.gate(), [this] { ++mainWindowShown; }, std::move(fake),
                                          [] { return true; }, center, clock};
        panel = std::make_unique<MiniFloatPanel>(std::move(deps));
        // Every DidReceiveFileURL post is kept, so the tests can check what a drop sent.
        postsToken = center.addObserver(QString::fromLatin1(Notifications::DidReceiveFileURL), nullptr,
                                        NotificationCenter::Delivery::Posting,
                                        [this](const Notification& n) { posts << n.userInfo; });
    }
    // A drag over the panel, released when `release`; answers whether the drop was taken.
    bool dragOver(const QList<QUrl>& urls, bool release = true)
    {
        // The mime data lives on this stack frame, so both events are sent synchronously with
        // sendEvent while it still exists.
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = panel->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel.get(), &enter);
        // Without release only the enter is sent, which leaves the panel in its hovering state;
        // the false return then says nothing about acceptance.
        if (!release) {
            return false;
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel.get(), &drop);
        // Reports whether the panel's drop handling accepted the event.
        return drop.isAccepted();
    }

    test::DropFlags flags;
    NotificationCenter center;
    test::FakeScheduler clock;
    test::FakeGlobalDragMonitor* monitor = nullptr;
    int mainWindowShown = 0;
    std::unique_ptr<MiniFloatPanel> panel;
    QList<QVariantMap> posts;
    ObserverToken postsToken;
};

} // namespace

TEST_F(PanelWidgetTest, AFileDragBringsItUpAtTheBottomRightAndADropSendsTheFile)
{
    // drag(false) must leave the panel hidden, while drag(true) must show it.
    monitor->drag(false);
    EXPECT_FALSE(panel->isVisible());
    monitor->drag(true);
    ASSERT_TRUE(panel->isVisible());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The plate is 250 by 320, inset 20 from the right and bottom of the available area; the +1
    // turns right() and bottom() into exclusive edges. On a 1920x1040 area this gives
    // (1920-250-20, 1040-320-20) = (1650, 700).
    EXPECT_EQ(panel->plateGeometry(),
              QRect(available.right() + 1 - 250 - 20, available.bottom() + 1 - 320 - 20, 250, 320));
    // The panel must appear without taking focus or activating.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));

    dragOver(files({"a.png"}), false);
    EXPECT_EQ(panel->contentView()->text(), QStringLiteral("松开鼠标，发送给Orvik"));
    // Leaving without a drop must put the view back to waiting.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(panel.get(), &leave);
    EXPECT_EQ(panel->contentView()->state(), S::waitingForDrop);

    // Of one supported and one unsupported file, only a.png is posted, and the hud counts the one
    // that was skipped.
    EXPECT_TRUE(dragOver(files({"a.png", "b.txt"})));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value(QStringLiteral("fileURL")).toUrl(), test::file(QStringLiteral("a.png")));
    EXPECT_EQ(panel->contentView()->state(), S::sending);
    EXPECT_EQ(panel->messageHud()->message(), QStringLiteral("已跳过 1 个不支持格式"));
    test::saveScreenshots(*panel, QStringLiteral("panel-window-sending"));

    EXPECT_FALSE(dragOver(files({"https://example.com/a.png"}))); // a link is no file: refused
}

TEST_F(PanelWidgetTest, ADoubleClickBringsTheMainWindowBack)
{
    monitor->drag(true);
    ASSERT_TRUE(panel->isVisible());
    // A double-click calls the main-window callback once and hides the panel.
    QTest::mouseDClick(panel.get(), Qt::LeftButton, {}, panel->rect().center());
    EXPECT_EQ(mainWindowShown, 1);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelWidgetTest, ItMovesByItsBackground)
{
    monitor->drag(true);
    const QPoint before = panel->pos();
    const QPoint at = panel->rect().center();
    QTest::mousePress(panel.get(), Qt::LeftButton, {}, at);
    // The window follows the cursor by the same (-30, -40) it moved after the press on the
    // background.
    QTest::mouseMove(panel.get(), at + QPoint(-30, -40));
    QTest::mouseRelease(panel.get(), Qt::LeftButton, {}, at + QPoint(-30, -40));
    EXPECT_EQ(panel->pos(), before + QPoint(-30, -40));
}

TEST_F(PanelWidgetTest, EveryStateLooksRightInItsWindow)
{
    monitor->drag(true);
    // Each state is set directly, with no drag, to grab one screenshot per state.
    for (S state : kAllDropStates) {
        panel->contentView()->setState(state);
        test::saveScreenshots(*panel, QStringLiteral("panel-window-%1").arg(QString::fromLatin1(stateName(state))));
    }
    panel->contentView()->setState(S::waitingForDrop);
    // With reachable off, the gate refuses the drop and the hud shows the disconnection message.
    flags.reachable = false;
    dragOver(files({"a.png"}));
    EXPECT_EQ(panel->messageHud()->message(), QStringLiteral("已断开与手机的通讯"));
    test::saveScreenshots(*panel, QStringLiteral("panel-window-refused"));
}
