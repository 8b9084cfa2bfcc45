#pragma once

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "ui/drop/drop_rules.h"
#include "ui/drop/mini_panel_controller.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tn {

class DropFeedbackView;
class GlobalDragMonitor;
class MessageToast;

// The floating drop panel: a small frameless window at the bottom right of the screen that comes up
// while a file is dragged and the main window is hidden, takes the drop and shows how the send went.
// It stays on top on every workspace, never takes the focus, moves by its background, and a double
// click brings the main window back.
//
// Main thread. One per application (shared()), made the first time the main window is closed or
// brought forward; until then no drag shows it.
class MiniFloatPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize ContentSize{250, 320};
    static constexpr int ScreenMargin = 20;

    struct Dependencies {
        DropGate dropGate;
        std::function<void()> showMainWindow;
        // The monitor of drags anywhere on the desktop; the panel keeps it.
        std::unique_ptr<GlobalDragMonitor> monitor;
        // True while no main window is on screen (default: no visible, unminimized window "主窗口").
        std::function<bool()> isMainWindowHidden = {};
        NotificationCenter& center = NotificationCenter::defaultCenter();
        Scheduler& scheduler = Scheduler::main();
        MiniPanelConfig config{};
    };

    explicit MiniFloatPanel(Dependencies deps);
    ~MiniFloatPanel() override;

    // The application's panel, made on first use from the dependencies the installed factory gives
    // (without one the panel takes nothing and never comes up), and deleted when the application quits.
    static MiniFloatPanel& shared();
    static bool exists();
    static void setSharedFactory(std::function<Dependencies()> factory);

    // The main window comes forward: the panel steps aside and starts over.
    void stepAside();

    MiniPanelController& controller() { return *controller_; }
    DropFeedbackView* contentView() const { return content_; }
    MessageToast* messageHud() const { return toast_; }

    // Top-left of a panel of this size (its plate) 20 from the right and bottom of the available area.
    static QPoint bottomRightOrigin(const QRect& available);
    // Where the plate of the panel sits now, in screen coordinates.
    QRect plateGeometry() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class Window;

    void showAtBottomRight();
    int margin() const;

    Dependencies deps_;
    bool composited_;
    DropFeedbackView* content_;
    MessageToast* toast_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<MiniPanelController> controller_;
    Subscription stateSubscription_;
    // Moving by the background.
    bool pressed_ = false;
    bool moving_ = false;
    QPointF pressAt_;
    QPoint originAtPress_;
};

} // namespace tn
