#pragma once

#include "platform/global_drag_monitor.h"

namespace tn::test {

// Drags and releases as a test tells them.
class FakeGlobalDragMonitor : public GlobalDragMonitor {
    Q_OBJECT
public:
    using GlobalDragMonitor::GlobalDragMonitor;

    bool isAvailable() const override { return true; }
    bool dragCarriesFileUrls() const override { return carriesFiles; }

    // A left-button drag anywhere; carriesFiles says whether it is a drag-and-drop of files.
    void drag(bool files)
    {
        carriesFiles = files;
        emit leftDragged();
    }
    void release() { emit leftReleased(); }

    bool carriesFiles = false;
};

} // namespace tn::test
