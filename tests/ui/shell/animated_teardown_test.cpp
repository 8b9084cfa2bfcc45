// Every widget that animates, destroyed in the middle of its animation, as the windows are at quit: no
// handler of an animation may run once a widget beside it (one its handlers may touch) is gone, and
// nothing is left that reaches the destroyed widget later.
#include "core/notification_center.h"
#include "support/fake_scheduler.h"
#include "support/wait.h"
#include "ui/documents/document_row_view.h"
#include "ui/drop/drop_feedback_view.h"
#include "ui/drop/drop_support.h"
#include "ui/home/carousel_model.h"
#include "ui/home/home_tab.h"
#include "ui/home/link_status.h"
#include "ui/home/page_dots.h"
#include "ui/home/tips_carousel.h"
#include "ui/kit/animations.h"
#include "ui/kit/message_toast.h"
#include "ui/settings/version_row.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QDragEnterEvent>
#include <QEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <set>

using namespace tn;

namespace {

// What the widgets of one row work with; it outlives the widget.
struct Stage {
    // clock is declared before model because model is built from it, and members are constructed
    // in declaration order.
    test::FakeScheduler clock;
    CarouselModel model{clock};
    NotificationCenter center;
    test::DropFlags flags;
    Observable<bool> lan{true}, gateway{true}, online{true}, reachable{true};
};

// Watches the animations under a widget while it is destroyed: an animation that signals after a widget
// of the same owner has gone would run its handlers into a half-destroyed owner.
class TeardownProbe {
public:
    // For each animation under root, its parent is taken as the owner. The destruction of any
    // widget under that owner marks the owner gone. From then on, any stateChanged, finished or
    // valueChanged from that animation adds its name to late_. The lambdas capture this, so the
    // probe must outlive the deletion it watches.
    explicit TeardownProbe(QWidget* root)
    {
        for (QAbstractAnimation* animation : root->findChildren<QAbstractAnimation*>()) {
            QObject* owner = animation->parent();
            // A name reads as "<animation class> of <owner class>", so a failure says which
            // widget's animation signalled late.
            const QString name = QString::fromLatin1(animation->metaObject()->className()) + QStringLiteral(" of ")
                                 + QString::fromLatin1(owner->metaObject()->className());
            for (QWidget* near : owner->findChildren<QWidget*>()) {
                QObject::connect(near, &QObject::destroyed, [this, owner] { gone_.insert(owner); });
            }
            const auto signalled = [this, owner, name] {
                // Even an animation that stops because its owner is being torn down counts as late
                // if a neighbouring widget has already gone.
                if (gone_.count(owner) > 0) {
                    late_ << name;
                }
            };
            QObject::connect(animation, &QAbstractAnimation::stateChanged, signalled);
            QObject::connect(animation, &QAbstractAnimation::finished, signalled);
            if (auto* variant = qobject_cast<QVariantAnimation*>(animation)) {
                QObject::connect(variant, &QVariantAnimation::valueChanged, signalled);
            }
        }
    }
    QStringList late() const { return late_; }

private:
    std::set<QObject*> gone_;
    QStringList late_;
};

// name labels the row in the SCOPED_TRACE of the test.
struct Row {
    const char* name;
    // Builds the widget in host and starts its animation.
    std::function<QWidget*(Stage&, QWidget& host)> start;
};

// Sends only a drag-enter carrying one file URL, with no leave or drop. The widget's drop feedback
// is therefore left mid-animation when the test deletes it.
void dragFilesOver(QWidget* widget)
{
    QMimeData mime;
    mime.setUrls({test::file(QStringLiteral("a.pdf"))});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
}

// Each start gives the widget host as parent and returns the widget whose running animations the
// test then halves and deletes. Parenting to host lets host.findChildren count anything left
// behind.
const Row kRows[] = {
    {"tips carousel in a turn",
     [](Stage& s, QWidget& host) -> QWidget* {
         const QList<TipPage>& pages = TipPage::pagesFor(true, true);
         auto* carousel = new TipsCarousel(s.model, &host);
         carousel->setGeometry(0, 0, 639, 420);
         carousel->setPages(pages);
         s.model.setPageCount(static_cast<int>(pages.size()));
         host.show();
         test::processEvents();
         s.model.appear();
         s.model.turn(1);
         // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
         // returning void and this lambda returns a pointer.
         EXPECT_TRUE(carousel->isGliding());
         return carousel;
     }},
    {"home page with a turning carousel and its drop card fading in",
     [](Stage& s, QWidget& host) -> QWidget* {
         auto* tab = new HomeTab({s.lan, s.gateway, s.online, s.reachable, s.flags.gate(), [] { return true; }, [] {}, s.center,
                                  s.clock, {}},
                                 &host);
         tab->resize(639, 600);
         host.show();
         test::processEvents();
         // Clicking the third dot (index 2) starts a carousel glide. The drag that follows starts
         // the drop card's animation in the same tab, so two owners animate at once.
         QTest::mouseClick(tab->pageDots(), Qt::LeftButton, {}, tab->pageDots()->dotCenter(2));
         EXPECT_TRUE(tab->carousel()->isGliding());
         dragFilesOver(tab);
         return tab;
     }},
    {"message toast fading in",
     [](Stage&, QWidget& host) -> QWidget* {
         auto* toast = new MessageToast(&host);
         host.show();
         toast->showMessage(QStringLiteral("请等待上一份文件传输完成"));
         return toast;
     }},
    {"drop card changing its face",
     [](Stage&, QWidget& host) -> QWidget* {
         auto* card = new DropFeedbackView(DropFeedbackView::panelLook, &host);
         card->resize(240, 160);
         host.show();
         card->show();
         card->setState(MiniPanelDisplayState::hovering);
         return card;
     }},
    {"version row turning its button",
     [](Stage&, QWidget& host) -> QWidget* {
         auto* row = new VersionRow(QStringLiteral("1.0.0"), &host);
         host.show();
         row->setCheckState(VersionCheckState::makeChecking());
         return row;
     }},
    {"document card lighting up under the pointer",
     [](Stage&, QWidget& host) -> QWidget* {
         auto* card = new DocumentCard(&host);
         card->resize(300, 60);
         host.show();
         // Local, scene and global positions are all (5, 5), inside the 300 × 60 card.
         QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
         QCoreApplication::sendEvent(card, &enter);
         return card;
     }},
    {"page fading in",
     [](Stage&, QWidget& host) -> QWidget* {
         auto* page = new QLabel(QStringLiteral("设置"), &host);
         host.show();
         // A 250 ms fade, which the test below seeks to 125 ms.
         Animations::fadeIn(page, 250);
         return page;
     }},
};

} // namespace

TEST(AnimatedTeardown, EachAnimatedWidgetGoesInTheMiddleOfItsAnimation)
{
    // The animation switch is global, so its previous value is saved and put back after all rows.
    const bool wereOn = Animations::enabled();
    Animations::setEnabled(true);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // host is declared after stage, so it is destroyed first at the end of each pass, and its
        // widgets go before the model they use.
        Stage stage;
        QWidget host;
        host.resize(639, 600);
        // A QPointer turns null when its widget is deleted, so ASSERT_TRUE(widget) confirms start
        // returned a live widget.
        QPointer<QWidget> widget = row.start(stage, host);
        ASSERT_TRUE(widget);

        // Halfway through every animation that runs.
        int running = 0;
        for (QAbstractAnimation* animation : widget->findChildren<QAbstractAnimation*>()) {
            if (animation->state() == QAbstractAnimation::Running) {
                ++running;
                // For example, a 250 ms animation is set to 125 ms.
                animation->setCurrentTime(animation->duration() / 2);
            }
        }
        // Guards against a row whose animation never started, which would make the teardown check
        // prove nothing.
        ASSERT_GT(running, 0);

        // The probe is built after the seek, so the signals from seeking are not recorded, and
        // before the delete, so it sees the teardown.
        TeardownProbe probe(widget);
        delete widget.data();
        EXPECT_EQ(probe.late(), QStringList());

        // The clock and the event loop go on: what the widget left behind never reaches it.
        stage.clock.advance(60000);
        test::processEvents();
        // No child widget of host survives: the deleted widget took its children with it, and
        // nothing the stage ran afterwards rebuilt one under host.
        EXPECT_EQ(host.findChildren<QWidget*>().size(), 0);
    }
    Animations::setEnabled(wereOn);
}
