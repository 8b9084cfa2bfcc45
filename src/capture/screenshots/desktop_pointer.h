#pragma once

#include "capture/screenshots/screen_geometry.h"
#include "core/scheduler.h"
#include "platform/global_input_monitor.h"

#include <QPoint>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace tn {

class PointerState;
class ScreenList;

// The height of the primary screen, which turns top-left coordinates into bottom-left ones; 0 without screens.
double primaryScreenHeight(const ScreenList& screens);

// The global pointer as the screenshot triggers read it: in the bottom-left space, with the held buttons.
// When the session gives no global pointer it says so once in the log ("截图") and answers none. Main thread.
class DesktopPointer {
public:
    struct Reading {
        PointD position; // bottom-left space
        QPoint topLeft; // the same point in the top-left space
        unsigned buttons = 0;
    };

    // Either may be null: then there is no pointer.
    DesktopPointer(PointerState* pointer, const ScreenList* screens);

    std::optional<Reading> read();

private:
    PointerState* pointer_;
    const ScreenList* screens_;
    bool reportedMissing_ = false;
};

struct PointerPollConfig {
    Ms sampleInterval{33}; // 30 readings a second
    Ms restInterval{250}; // while the pointer rests
    Ms restAfter{2000}; // unchanged this long: the pointer rests
    Ms absentInterval{5000}; // while the session gives no pointer
};

// Reads the pointer for a screenshot trigger and hands every reading on: 30 times a second while the
// pointer moves or its buttons change, and 4 times a second once it has not changed for 2 s, so that a
// resting pointer does not wake the application 30 times a second. The first change seen brings the full
// rate back at once. While the session gives no pointer it asks every 5 s. Runs from construction until
// destroyed; main thread.
class PointerPoll {
public:
    using Config = PointerPollConfig;
    // onReading gets none when the session has no global pointer.
    PointerPoll(Scheduler& scheduler, DesktopPointer& pointer, Config config,
                std::function<void(const std::optional<DesktopPointer::Reading>&)> onReading);
    PointerPoll(const PointerPoll&) = delete;
    PointerPoll& operator=(const PointerPoll&) = delete;

    bool isResting() const;

private:
    void tick();

    Scheduler& scheduler_;
    DesktopPointer& pointer_;
    Config config_;
    std::function<void(const std::optional<DesktopPointer::Reading>&)> onReading_;
    std::optional<QPoint> lastPosition_;
    unsigned lastButtons_ = 0;
    qint64 lastChangeMs_ = 0;
    ScheduledTask next_;
};

// The pointer's buttons as the session's global input reports them, press by press, so that a click
// between two readings of a resting pointer is not lost. While listening, held() is the buttons held after
// the last event (bit 0 left, bit 1 middle and the others, bit 2 right, as in a reading). Without input
// (none given, or one that cannot watch this session) the triggers take the buttons of each reading.
// Main thread.
class PointerButtons {
public:
    explicit PointerButtons(GlobalInputMonitor* input);
    ~PointerButtons();
    PointerButtons(const PointerButtons&) = delete;
    PointerButtons& operator=(const PointerButtons&) = delete;

    // Listens, handing each press and release on after held() has taken it in; false when there is nothing
    // to listen to.
    bool start(std::function<void(const PointerEvent&)> onPressOrRelease);
    void stop();
    // Whether presses and releases come from the input now.
    bool isListening() const;
    unsigned held() const;

private:
    GlobalInputMonitor* input_;
    std::array<int, 3> pressed_{}; // per button kind: presses not yet released
};

} // namespace tn
