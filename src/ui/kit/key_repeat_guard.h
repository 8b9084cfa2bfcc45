#pragma once

#include <QHash>
#include <QObject>

class QKeyEvent;

namespace tn {

// Holding a key presses one button: the repeats of a held Return, Enter, Space or Escape are taken
// away before any window of the application sees them, so only a fresh press reaches a widget. A
// widget that takes text (one with input methods on) still gets every repeat.
//
// A repeat is a press that Qt marks as such, a second press of a key that was not let go (X11 with
// detectable auto-repeat), or, where X11 sends a held key as release and press pairs that Qt does not
// always recognise, a press stamped with the very time of that key's release. The release before such a
// press cannot be told from a real one; it goes through, and presses nothing on a widget that did not
// see a press.
class KeyRepeatGuard : public QObject {
    Q_OBJECT
public:
    // Watches every window of the application until it is destroyed. `timedPairs` turns on the last
    // rule above; by default it is on under X11 only, whose key times come from the server.
    explicit KeyRepeatGuard(QObject* parent = nullptr);
    KeyRepeatGuard(bool timedPairs, QObject* parent);
    ~KeyRepeatGuard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct KeyState {
        bool down = false;
        quint64 releasedAt = 0; // the event time of the last release, 0 when none
    };
    bool isRepeat(const QKeyEvent* event) const;

    bool timedPairs_;
    QHash<int, KeyState> keys_;
};

} // namespace tn
