#pragma once

#include <QObject>

#include <memory>

namespace tn {

// Tells that a file is being dragged anywhere on the desktop, whichever program it comes from, so a
// drop target can come forward. It watches the pointer's left button and the drag-and-drop selection
// only; it never sees keys and keeps no positions.
//
// Main thread. Signals are emitted on the main thread.
class GlobalDragMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False where the session lets no program watch others (then nothing is ever reported).
    virtual bool isAvailable() const = 0;
    // A drag-and-drop that offers a list of files began since the left button was last pressed.
    virtual bool dragCarriesFileUrls() const = 0;

signals:
    // The pointer moved with the left button held.
    void leftDragged();
    void leftReleased();
};

// The monitor this session allows: X11, else one that reports nothing (and says so once in the log).
std::unique_ptr<GlobalDragMonitor> createGlobalDragMonitor(QObject* parent = nullptr);

} // namespace tn
