#pragma once

// The selection service that the runtime controller starts and stops: its switch and its start and stop
// operations. The operations are virtual so tests can record the order in which they are called.

namespace tn {

// Reads text selected in other applications.
class SelectionAutoCopyService {
public:
    virtual ~SelectionAutoCopyService() = default;
    // Whether a detected selection is posted.
    bool isEnabled = true;
    virtual void startSelectionMonitoring();
    virtual void stopSelectionMonitoring();
    bool isMonitoring() const { return monitoring_; }

private:
    bool monitoring_ = false;
};

} // namespace tn
