#pragma once

#include "capture/selection/selected_text_reader.h"
#include "capture/selection/selection_gesture_detector.h"
#include "core/durations.h"
#include "core/scheduler.h"

#include <QString>

#include <functional>
#include <memory>

namespace tn {

class AccessibilityTrust;
class ActiveAppProvider;
class GlobalInputMonitor;
class SettingsStore;

struct SelectionAutoCopyConfig {
    Ms readDelay{1500};         // after the last gesture
    double dragThreshold = 6.0; // logical pixels
};

// Sends the text the user selects in any application to the phone without an explicit copy. It watches
// the pointer and the keyboard of the whole session, recognises the gestures that end a selection (a
// drag, a left multi-click, Ctrl+A), and 1.5 s after the last of a burst reads the selected text and posts
// it as "didReceiveText" {"text"} for the clipboard router, unless it is empty, the same as the last one
// sent, or the switch is off, no phone is reachable, the session cannot be read or the active application
// is a file manager.
//
// Input is observed only while the service is started and switched on. Key presses are looked at in
// memory and never logged or kept; logs give a selection's length, never its text.
//
// Main thread only. The environment's references outlive the service; destroying it cancels the pending
// read. The runtime's operations are virtual so tests can record the order in which they are called.
class SelectionAutoCopyService {
public:
    struct Environment {
        GlobalInputMonitor& input;
        const ActiveAppProvider& activeApp;
        const AccessibilityTrust& trust;
        SelectedTextReader& reader;
        Scheduler& scheduler;
        const SettingsStore& settings;
        std::function<bool()> isPhoneReachable;  // required
        std::function<bool()> isClientConnected; // for the log line of a published selection; may be empty
    };

    explicit SelectionAutoCopyService(Environment environment, SelectionAutoCopyConfig config = {});
    virtual ~SelectionAutoCopyService();
    SelectionAutoCopyService(const SelectionAutoCopyService&) = delete;
    SelectionAutoCopyService& operator=(const SelectionAutoCopyService&) = delete;

    // Starts watching (while switched on); a second start does nothing.
    virtual void startSelectionMonitoring();
    // Cancels the pending read and stops watching. The switch and the last sent text are kept.
    virtual void stopSelectionMonitoring();
    bool isMonitoring() const { return started_; }

    // The automatic-copy switch, mirrored from the runtime controller.
    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);

    // Reads the selection now and posts it when it passes every test (the delayed read calls this). The
    // read may end later; stopping, switching off or cancelling before then drops its result.
    void publishSelection();

    bool isReadPending() const { return readPending_; }
    QString lastCopiedSelection() const { return lastCopiedSelection_; }

private:
    void updateInput();
    void handlePointer(const PointerEvent& event);
    void handleKey(const KeyPress& key);
    bool isActiveAppBlocked(QString* identifier = nullptr) const;
    void scheduleSelectionRead(const QString& trigger);
    void runScheduledSelectionRead(const QString& trigger);
    void cancelPendingRead();
    void publishRead(const SelectedTextReader::Result& read);

    Environment env_;
    SelectionAutoCopyConfig config_;
    SelectionGestureDetector detector_;
    ScheduledTask pendingRead_;
    bool readPending_ = false;
    bool started_ = false;
    bool enabled_ = true;
    QString lastCopiedSelection_;
    quint64 readGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
