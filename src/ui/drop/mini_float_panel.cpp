/*
 * Builds the floating drop panel's window and wires it to MiniPanelController, which holds the
 * rules. The widget forwards Qt drag and drop events, and the global drag monitor's left-drag and
 * left-release signals, to the controller. It shows the controller's displayState on the feedback
 * view through a subscription, and answers the controller's window requests through the nested
 * Window adapter. One shared instance is built from a factory installed beforehand and is deleted
 * on aboutToQuit. When dragged by its background the panel moves itself, handing the move to the
 * window manager where it can.
 */
#include "ui/drop/mini_float_panel.h"

#include "core/localize.h"
#include "platform/global_drag_monitor.h"
#include "platform/window_hints.h"
#include "ui/drop/drop_feedback_view.h"
#include "ui/kit/message_toast.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace tn {

namespace {

// A function-local static exists on first use whatever the order of static initialization; while
// it holds no function, shared() builds the panel from default Dependencies.
std::function<MiniFloatPanel::Dependencies()>& sharedFactory()
{
    static std::function<MiniFloatPanel::Dependencies()> factory;
    return factory;
}

// Deleted when the application quits; a process that ends without quitting just leaves it.
MiniFloatPanel*& sharedPanel()
{
    static MiniFloatPanel* panel = nullptr;
    return panel;
}

// The main window is found by its title, as the application names it.
bool noMainWindowOnScreen()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == QStringLiteral("主窗口")) {
            // Only the first window with that title decides, and a hidden or minimized one counts
            // as not on screen.
            return !w->isVisible() || w->isMinimized();
        }
    }
    // With no window of that title at all the main window counts as hidden, so the panel may come
    // up.
    return true;
}

// Pointer travel, as a Manhattan length in pixels, before a press on the background turns into a
// move; smaller jitter leaves the panel where it is.
constexpr int kMoveThreshold = 4;

} // namespace

// What the panel's rules see of this window.
class MiniFloatPanel::Window final : public PanelWindow {
public:
    explicit Window(MiniFloatPanel& panel) : panel_(panel) {}
    bool isVisible() const override { return panel_.isVisible(); }
    void showAtBottomRight() override { panel_.showAtBottomRight(); }
    void orderOut() override { panel_.hide(); }
    void showMessage(const QString& text) override;

private:
    MiniFloatPanel& panel_;
};

void MiniFloatPanel::Window::showMessage(const QString& text)
{
    // toast_ is made in the constructor before controller_, so it is set by the time the
    // controller can ask for a message.
    panel_.toast_->showMessage(text);
}

MiniFloatPanel::MiniFloatPanel(Dependencies deps)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , deps_(std::move(deps))
    , composited_(WindowHints::hasCompositor())
    , content_(new DropFeedbackView(DropFeedbackView::panelLook, this))
    , toast_(nullptr)
    , window_(std::make_unique<Window>(*this))
{
    setObjectName(QStringLiteral("miniFloatPanel"));
    setWindowTitle(L("悬浮窗"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, composited_);
    setAcceptDrops(true);

    // With a compositor the panel is see-through around its plate and casts a soft shadow; without one
    // the window keeps to the plate's rounded shape.
    const int m = margin();
    content_->setShadowVisible(composited_);
    // The window is the plate plus the margin on every side: with a margin of m it is 250 + 2m by
    // 320 + 2m; without a compositor m is 0 and the window is exactly 250 by 320.
    setFixedSize(ContentSize + QSize(2 * m, 2 * m));
    content_->setGeometry(rect());
    if (!composited_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 14, 14);
        // The mask is a polygon approximating a rounded rectangle of radius 14, so the window
        // system clips the corners itself.
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    // Made after the content view, so as the later sibling it is drawn above it.
    toast_ = new MessageToast(this, m + 18);

    // An injected check is kept; only an empty one falls back to the title lookup.
    if (!deps_.isMainWindowHidden) {
        deps_.isMainWindowHidden = noMainWindowOnScreen;
    }
    // The lambda captures the raw pointer while deps_ keeps ownership. With no monitor a drag
    // never counts as carrying file URLs and no global signals are connected, so the panel never
    // comes up on its own.
    GlobalDragMonitor* monitor = deps_.monitor.get();
    controller_ = std::make_unique<MiniPanelController>(
        MiniPanelController::Environment{
            deps_.dropGate,
            deps_.isMainWindowHidden,
            [monitor] { return monitor && monitor->dragCarriesFileUrls(); },
            deps_.showMainWindow,
            deps_.center,
            deps_.scheduler,
            deps_.config,
        },
        *window_);
    stateSubscription_ =
        controller_->displayState.subscribe([this](const MiniPanelDisplayState& s) { content_->setState(s); });
    if (monitor) {
        // Passing this as the context makes Qt drop these connections when the panel is destroyed.
        connect(monitor, &GlobalDragMonitor::leftDragged, this, [this] { controller_->handleGlobalDrag(); });
        connect(monitor, &GlobalDragMonitor::leftReleased, this, [this] { controller_->handleMouseUp(); });
    }
}

MiniFloatPanel::~MiniFloatPanel() = default;

MiniFloatPanel& MiniFloatPanel::shared()
{
    MiniFloatPanel*& panel = sharedPanel();
    if (!panel) {
        auto& factory = sharedFactory();
        panel = new MiniFloatPanel(factory ? factory() : Dependencies{});
        // std::exchange clears the static pointer before the delete, so exists() then reports
        // false and a later shared() builds a new panel instead of returning a dangling one.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { delete std::exchange(sharedPanel(), nullptr); });
    }
    return *panel;
}

bool MiniFloatPanel::exists()
{
    return sharedPanel() != nullptr;
}

void MiniFloatPanel::setSharedFactory(std::function<Dependencies()> factory)
{
    sharedFactory() = std::move(factory);
}

int MiniFloatPanel::margin() const
{
    return composited_ ? DropFeedbackView::ShadowMargin : 0;
}

QPoint MiniFloatPanel::bottomRightOrigin(const QRect& available)
{
    // With an available area at (0, 0) of 1920 by 1050 this gives x = 1920 − 250 − 20 = 1650 and y
    // = 1050 − 320 − 20 = 710.
    return {available.x() + available.width() - ContentSize.width() - ScreenMargin,
            available.y() + available.height() - ContentSize.height() - ScreenMargin};
}

QRect MiniFloatPanel::plateGeometry() const
{
    const QRect plate = content_->plateRect().toRect();
    return QRect(mapToGlobal(plate.topLeft()), plate.size());
}

void MiniFloatPanel::showAtBottomRight()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint plateOrigin = bottomRightOrigin(screen->availableGeometry());
        // The plate's offset inside the widget (the shadow margin) is subtracted, so the plate
        // itself, not the window's edge, lands on the origin.
        move(plateOrigin - content_->plateRect().topLeft().toPoint());
    }
    // winId() forces the native window to exist, so windowHandle() is not null when the workspace
    // hint is set before the first show.
    winId();
    WindowHints::showOnAllWorkspaces(windowHandle());
    show();
    raise();
}

void MiniFloatPanel::stepAside()
{
    controller_->dismissForMainWindow();
}

void MiniFloatPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag without URLs is ignored here, so the controller never switches to hovering for it.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    controller_->dragEntered();
}

void MiniFloatPanel::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MiniFloatPanel::dragLeaveEvent(QDragLeaveEvent* event)
{
    controller_->dragExited();
    event->accept();
}

void MiniFloatPanel::dropEvent(QDropEvent* event)
{
    // The controller's answer decides accept or ignore, which is what the drag source sees as the
    // drop's result.
    if (controller_->performDrop(event->mimeData()->urls())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MiniFloatPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        moving_ = false;
        // Both the global press point and the window origin are kept, so each move is measured
        // from the press rather than from the last event and does not drift.
        pressAt_ = event->globalPosition();
        originAtPress_ = pos();
    }
}

void MiniFloatPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPointF delta = event->globalPosition() - pressAt_;
    if (!moving_) {
        // A delta of (2, 1) has length 3 and is ignored; (3, 1) reaches 4 and starts the move.
        if (delta.manhattanLength() < kMoveThreshold) {
            return;
        }
        moving_ = true;
        // The window manager moves it when it can; otherwise the panel follows the pointer itself.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            // Clearing pressed_ turns the manual path off; later move events return early until
            // the next press.
            pressed_ = false;
            return;
        }
    }
    // The manual path: the origin at the press plus the total pointer travel since then.
    move(originAtPress_ + delta.toPoint());
}

void MiniFloatPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = false;
        moving_ = false;
    }
}

void MiniFloatPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        controller_->doubleClicked();
    }
}

} // namespace tn
