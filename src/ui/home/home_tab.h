#pragma once

#include "core/notification_center.h"
#include "core/observable.h"
#include "core/scheduler.h"
#include "ui/drop/drop_target_controller.h"
#include "ui/home/carousel_model.h"
#include "ui/home/link_status.h"
#include "ui/kit/message_toast.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QVariantAnimation;

namespace tn {

class DropFeedbackView;
class PageDots;
class StatusPill;
class TipsCarousel;

// The home page under "Connect": the link status pill, the tips carousel with its dots, and the whole
// page as drop target with its feedback card and message HUD. The main window builds a new one each
// time the tab is chosen; its state starts afresh.
//
// Main thread. It reads the link flags through the observables it is given and hears of their changes
// on the main thread; it posts dropped files on the notification center.
class HomeTab : public QWidget {
    Q_OBJECT
public:
    struct Config {
        CarouselConfig carousel{};
        DropTargetConfig drop{};
        MessageToast::Timing toast{};
    };

    struct Dependencies {
        Observable<bool>& isClientConnected; // a phone on the LAN link
        Observable<bool>& gatewayConnected;
        Observable<bool>& phoneOnline;       // as the gateway reports it
        Observable<bool>& networkReachable;
        DropGate dropGate;
        std::function<bool()> isAccessibilityAuthorized;
        std::function<void()> onRequestAccessibilityPermission;
        NotificationCenter& center = NotificationCenter::defaultCenter();
        Scheduler& scheduler = Scheduler::main();
        Config config{};
    };

    explicit HomeTab(Dependencies deps, QWidget* parent = nullptr);
    ~HomeTab() override;

    // What the page shows now (tests and screenshots).
    StatusPill* statusPill() const { return pill_; }
    TipsCarousel* carousel() const { return carousel_; }
    PageDots* pageDots() const { return dots_; }
    DropFeedbackView* dropCard() const { return card_; }
    MessageToast* messageHud() const { return toast_; }
    const CarouselModel& carouselModel() const { return model_; }
    DropTargetController& dropTarget() { return drop_; }
    bool isCardShown() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refreshLink();
    void refreshPermission();
    void showDropState(MiniPanelDisplayState state);
    void placeCard();

    Dependencies deps_;
    CarouselModel model_;
    DropTargetController drop_;
    StatusPill* pill_;
    TipsCarousel* carousel_;
    PageDots* dots_;
    DropFeedbackView* card_;
    QVariantAnimation* cardFade_;
    MessageToast* toast_;
    bool lanConnected_ = false;
    bool connectedTips_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace tn
