#pragma once

#include "core/durations.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <optional>

class QKeyEvent;
class QWidget;

namespace tn {

// Holding a key presses one button: the repeats of a held Return, Enter, Space or Escape are taken
// away before any window of the application sees them, so only a fresh press reaches a widget. A
// widget that takes text (one with input methods on) still gets every repeat.
//
// A repeat is a press that Qt marks as such; where X11 sends a held key as release and press pairs that
// Qt does not always recognise, a press stamped with the very time of that key's release; or a press of
// a key that is held. The release before such a pair's press cannot be told from a real one; it goes
// through, and presses nothing on a widget that did not see a press.
//
// A key counts as held only while the guard is sure it has not been let go: it was pressed, no release
// was seen since (wherever the release went, a widget that takes text included), and nothing happened
// that could have sent the release where the guard does not see it. The window that took the press
// losing the focus, the popup that took it hiding, and the application going inactive all end that
// certainty, and so does time: a press that comes longer after the last one of its key than any
// keyboard waits before its first repeat is fresh.
class KeyRepeatGuard : public QObject {
    Q_OBJECT
public:
    struct Config {
        // Judge release and press pairs by their times: right under X11 only, whose key times come from
        // the server.
        bool timedPairs = false;
        // Longer than any keyboard's delay before its first repeat (Qt tells only the rate of repeats).
        Ms longestRepeatDelay{1000};
    };

    // Watches every window of the application until it is destroyed, with pairs judged under X11.
    explicit KeyRepeatGuard(QObject* parent = nullptr);
    KeyRepeatGuard(Config config, QObject* parent);
    ~KeyRepeatGuard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct KeyState {
        bool down = false;
        quint64 pressedAt = 0;    // the event time of the last press, repeats included
        quint64 releasedAt = 0;   // the event time of the last release, 0 when none
        QPointer<QObject> window; // the window that took the last press
        QPointer<QWidget> popup;  // the popup that took it, when one was open
    };
    // A press judged when its shortcut override came, ahead of the press itself, which a shortcut may
    // take: the press then gets the same verdict.
    struct Judged {
        int key = 0;
        quint64 time = 0;
        bool repeat = false;
    };

    bool isHeld(const KeyState& state, quint64 time) const;
    bool isRepeat(const QKeyEvent* event) const;
    bool judgePress(const QKeyEvent* event, QObject* receiver);
    void forgetTakenBy(const QObject* gone);
    void forgetWhereNot(const QObject* focusWindow);

    Config config_;
    QHash<int, KeyState> keys_;
    std::optional<Judged> judged_;
};

} // namespace tn
