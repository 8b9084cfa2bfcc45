/*
 * The tray item's icon and menu. setupStatusItem creates the item through the StatusItem
 * dependency, draws the icon from the connection value, builds the menu and hands it to the item.
 * setupObservers then subscribes to the connection, the two switches and the given change sources,
 * and keeps every subscription in observers_ so that each one ends with this object. Menu entries
 * call the Actions callbacks, and the two checkable entries flip their Observable. hasItem_ gates
 * every icon and menu update, so updates do nothing until a tray item exists, or ever if none can
 * be created. Calling setupStatusItem first lets the immediate calls made by the subscriptions
 * fill in the training line.
 */
#include "ui/shell/status_menu.h"

#include "core/app_logger.h"
#include "core/localize.h"
#include "platform/status_item.h"

#include <QMenu>
#include <QPointer>

namespace tn {

namespace {

const QString kCategory = QStringLiteral("App");
const QString kConnectedImage = QStringLiteral("webSocket_connect");
const QString kDisconnectedImage = QStringLiteral("webSocket_disconnect");

// Runs fn only when it holds a target, so an Actions member left empty makes its entry do nothing
// instead of throwing std::bad_function_call.
void call(const std::function<void()>& fn)
{
    if (fn) {
        fn();
    }
}

} // namespace

StatusMenu::StatusMenu(Dependencies dependencies, Actions actions, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies))
    , actions_(std::move(actions))
{
}

StatusMenu::~StatusMenu() = default;

QString StatusMenu::trainingLine(int positive, int negative)
{
    return L("训练数据：") + QString::number(positive) + L(" 正 / ") + QString::number(negative) + L(" 负");
}

void StatusMenu::setupStatusItem()
{
    // Short-circuit evaluation means create is never called on a null item. On failure hasItem_
    // stays false and no menu is built, so menu() and the three action pointers stay null.
    if (!deps_.item || !deps_.item->create()) {
        logWarn(kCategory, QStringLiteral("无法创建菜单栏按钮"));
        return;
    }
    // Must be set before updateStatusItemIcon, which returns at once while it is false.
    hasItem_ = true;
    updateStatusItemIcon(deps_.isClientConnected.get());
    buildMenu();
    deps_.item->setMenu(menu_.get());
    deps_.item->setActivationHandler([this] { call(actions_.openMainWindow); });
    logInfo(kCategory, QStringLiteral("菜单栏图标已创建"));
}

void StatusMenu::buildMenu()
{
    // The menu has no Qt parent. menu_ owns it, and the item is given only a raw pointer.
    menu_ = std::make_unique<QMenu>();
    // A null shortcut means none. The connection uses this as its context, so it is dropped when
    // StatusMenu is destroyed. The QAction is owned by the menu.
    const auto add = [this](const char* title, const char* shortcut, std::function<void()> action) {
        QAction* item = menu_->addAction(L(title));
        if (shortcut) {
            item->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
            item->setShortcutVisibleInContextMenu(true);
        }
        if (action) {
            connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
        }
        return item;
    };
    // Copies the std::function when the menu is built, so a later change to actions_ does not
    // reach existing entries.
    const auto forward = [](const std::function<void()>& fn) { return [fn] { call(fn); }; };

    add("打开主窗口", "Ctrl+O", forward(actions_.openMainWindow));
    menu_->addSeparator();
    add("查看 IP 和 Port", "Ctrl+I", forward(actions_.showServerAddress));
    menu_->addSeparator();
    // Writes the inverse of the stored value, then refreshMenuState sets the check mark from that
    // value. This overrides the mark the checkable action toggled by itself.
    autoCopy_ = add("自动复制", nullptr, [this] {
        deps_.isAutoCopyEnabled.set(!deps_.isAutoCopyEnabled.get());
        refreshMenuState();
    });
    autoCopy_->setCheckable(true);
    autoCopy_->setChecked(deps_.isAutoCopyEnabled.get());
    screenshot_ = add("自动截图", nullptr, [this] {
        deps_.isScreenshotEnabled.set(!deps_.isScreenshotEnabled.get());
        refreshMenuState();
    });
    screenshot_->setCheckable(true);
    screenshot_->setChecked(deps_.isScreenshotEnabled.get());
    add("测试截图", nullptr, forward(actions_.testScreenshot));
    menu_->addSeparator();
    // A disabled placeholder with no action. refreshMenuState replaces its text once counts are
    // available.
    training_ = add("训练数据：统计中…", nullptr, {});
    training_->setEnabled(false);
    add("查看训练数据", nullptr, forward(actions_.revealTrainingData));
    menu_->addSeparator();
    add("关于", nullptr, forward(actions_.showAbout));
    menu_->addSeparator();
    add("退出", "Ctrl+Q", forward(actions_.quit));
}

void StatusMenu::setupObservers()
{
    // Callbacks may outlive this object, so each one checks self first. The log line below runs
    // even when self is gone.
    QPointer<StatusMenu> self(this);
    observers_.push_back(deps_.isClientConnected.subscribe([self](const bool& connected) {
        if (self) {
            self->updateStatusItemIcon(connected);
        }
        logInfo(kCategory, QStringLiteral("客户端连接状态变化：") + (connected ? QStringLiteral("已连接") : QStringLiteral("未连接"))
                               + QStringLiteral("，菜单栏图标已更新"));
    }));
    const auto refresh = [self] {
        if (self) {
            self->refreshMenuState();
        }
    };
    for (const ChangeSource& source : deps_.menuStateSources) {
        observers_.push_back(source(refresh));
    }
    observers_.push_back(watch(deps_.isScreenshotEnabled)(refresh));
    // A change of automatic copying made elsewhere (the Tools menu) shows here at once too.
    observers_.push_back(watch(deps_.isAutoCopyEnabled)(refresh));
    // These callbacks take no value, so the connection state is read again here.
    for (const ChangeSource& source : deps_.iconSources) {
        observers_.push_back(source([self] {
            if (self) {
                self->updateStatusItemIcon(self->deps_.isClientConnected.get());
            }
        }));
    }
}

void StatusMenu::updateStatusItemIcon(bool connected)
{
    if (!hasItem_) {
        return;
    }
    const QString name = connected ? kConnectedImage : kDisconnectedImage;
    // With no image function the icon is null, which leads to the text fallback below.
    const QIcon icon = deps_.image ? deps_.image(name) : QIcon();
    deps_.item->setToolTip(connected ? L("手机已连接") : L("等待手机连接"));
    if (!icon.isNull()) {
        deps_.item->setTitle(QString());
        deps_.item->setImage(icon);
        return;
    }
    // The fallback clears the image and writes a mark in the title instead. The warning repeats on
    // every update without an image.
    deps_.item->setImage(QIcon());
    deps_.item->setTitle(connected ? QStringLiteral("✓") : QStringLiteral("✗"));
    logWarn(kCategory, QStringLiteral("未找到菜单栏图标：") + name + QStringLiteral("，使用文本降级"));
}

void StatusMenu::refreshMenuState()
{
    // menu_ is null until buildMenu has run, and so are the three action pointers used below.
    if (!hasItem_ || !menu_) {
        return;
    }
    // Without a counts function, the line keeps its previous text, which is the placeholder at
    // first.
    if (deps_.trainingCounts) {
        const auto [positive, negative] = deps_.trainingCounts();
        training_->setText(trainingLine(positive, negative));
    }
    autoCopy_->setChecked(deps_.isAutoCopyEnabled.get());
    screenshot_->setChecked(deps_.isScreenshotEnabled.get());
}

} // namespace tn
