#include "ui/kit/key_repeat_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tn {

namespace {

// The keys that press or dismiss something.
bool isGuardedKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select
        || key == Qt::Key_Escape;
}

bool takesText()
{
    const QWidget* focused = QApplication::focusWidget();
    return focused && focused->testAttribute(Qt::WA_InputMethodEnabled);
}

} // namespace

KeyRepeatGuard::KeyRepeatGuard(QObject* parent)
    : KeyRepeatGuard(QGuiApplication::platformName() == QLatin1String("xcb"), parent)
{
}

KeyRepeatGuard::KeyRepeatGuard(bool timedPairs, QObject* parent)
    : QObject(parent)
    , timedPairs_(timedPairs)
{
    qApp->installEventFilter(this);
}

KeyRepeatGuard::~KeyRepeatGuard()
{
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

bool KeyRepeatGuard::isRepeat(const QKeyEvent* event) const
{
    if (event->isAutoRepeat()) {
        return true;
    }
    const auto it = keys_.constFind(event->key());
    if (it == keys_.constEnd()) {
        return false;
    }
    return it->down || (timedPairs_ && it->releasedAt != 0 && event->timestamp() == it->releasedAt);
}

bool KeyRepeatGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationStateChange
        && static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive) {
        keys_.clear(); // a key let go in another program's window is never seen here
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isGuardedKey(key->key()) || takesText()) {
        return false;
    }
    if (type == QEvent::ShortcutOverride) {
        // Asked of the focused widget before the press: a repeat triggers no shortcut either.
        if (isRepeat(key)) {
            event->accept();
            return true;
        }
        return false;
    }
    // A key event reaches the window first, then its widgets: it is judged once, at the window.
    if (!watched->isWindowType()) {
        return false;
    }
    if (type == QEvent::KeyPress) {
        const bool repeat = isRepeat(key);
        keys_[key->key()].down = true;
        if (repeat) {
            event->accept();
            return true;
        }
        return false;
    }
    KeyState& state = keys_[key->key()];
    state.down = false;
    state.releasedAt = key->timestamp();
    if (key->isAutoRepeat()) {
        event->accept();
        return true;
    }
    return false;
}

} // namespace tn
