#include "ui/kit/key_repeat_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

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

// The window a key event reached: the platform's window, or the window of the widget it was sent to.
QObject* windowOf(QObject* receiver)
{
    if (receiver->isWindowType()) {
        return receiver;
    }
    if (auto* widget = qobject_cast<QWidget*>(receiver)) {
        return widget->window()->windowHandle();
    }
    return QGuiApplication::focusWindow();
}

} // namespace

KeyRepeatGuard::KeyRepeatGuard(QObject* parent)
    : KeyRepeatGuard(Config{QGuiApplication::platformName() == QLatin1String("xcb")}, parent)
{
}

KeyRepeatGuard::KeyRepeatGuard(Config config, QObject* parent)
    : QObject(parent)
    , config_(config)
{
    qApp->installEventFilter(this);
    // A release may go to whatever has the focus while it moves: a key whose window lost the focus is
    // no longer known to be down.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) { forgetWhereNot(now); });
}

KeyRepeatGuard::~KeyRepeatGuard()
{
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

bool KeyRepeatGuard::isHeld(const KeyState& state, quint64 time) const
{
    if (!state.down || !state.window) {
        return false;
    }
    return time >= state.pressedAt && time - state.pressedAt <= static_cast<quint64>(config_.longestRepeatDelay.count());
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
    if (config_.timedPairs && it->releasedAt != 0 && event->timestamp() == it->releasedAt) {
        return true;
    }
    return isHeld(*it, event->timestamp());
}

bool KeyRepeatGuard::judgePress(const QKeyEvent* event, QObject* receiver)
{
    if (judged_ && judged_->key == event->key() && judged_->time == event->timestamp()) {
        return judged_->repeat; // already judged at its shortcut override
    }
    const bool repeat = isRepeat(event);
    KeyState& state = keys_[event->key()];
    state.down = true;
    state.pressedAt = event->timestamp();
    state.window = windowOf(receiver);
    state.popup = QApplication::activePopupWidget();
    judged_ = Judged{event->key(), event->timestamp(), repeat};
    return repeat;
}

void KeyRepeatGuard::forgetTakenBy(const QObject* gone)
{
    for (KeyState& state : keys_) {
        if (state.down && (state.window.data() == gone || state.popup.data() == gone)) {
            state.down = false;
        }
    }
}

void KeyRepeatGuard::forgetWhereNot(const QObject* focusWindow)
{
    for (KeyState& state : keys_) {
        if (state.down && state.window.data() != focusWindow) {
            state.down = false;
        }
    }
}

bool KeyRepeatGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationStateChange:
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive) {
            keys_.clear(); // a key let go in another program's window is never seen here
            judged_.reset();
        }
        return false;
    case QEvent::Hide:
        forgetTakenBy(watched);
        return false;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isGuardedKey(key->key())) {
        return false;
    }
    if (event->type() == QEvent::KeyRelease) {
        // Seen wherever it goes, so a release in a widget that takes text counts too.
        KeyState& state = keys_[key->key()];
        state.down = false;
        state.releasedAt = key->timestamp();
        if (judged_ && judged_->key == key->key()) {
            judged_.reset();
        }
        if (key->isAutoRepeat() && watched->isWindowType() && !takesText()) {
            event->accept();
            return true;
        }
        return false;
    }
    // A press is judged once, where it first arrives: at its shortcut override (asked of the window
    // and its focus widget before the press, so a repeat triggers no shortcut either), else at the window,
    // which then hands it to its widgets.
    if (event->type() == QEvent::KeyPress && !watched->isWindowType()) {
        return false;
    }
    const bool repeat = judgePress(key, watched);
    if (event->type() == QEvent::KeyPress) {
        judged_.reset();
    }
    if (repeat && !takesText()) {
        event->accept();
        return true;
    }
    return false;
}

} // namespace tn
