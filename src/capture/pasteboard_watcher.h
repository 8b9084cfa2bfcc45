#pragma once

#include "core/durations.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tn {

class Pasteboard;
class ScreenshotFileMonitor;

struct PasteboardWatcherConfig {
    Ms pollInterval{350};
};

// The watch of the pasteboard, on the main thread. Every poll compares the pasteboard's change count
// with the last one seen; a change is handed on unless the phone's own text caused it. The phone's text
// is written here too, and its change count and fingerprint are remembered for that test.
class PasteboardWatcher {
public:
    using Config = PasteboardWatcherConfig;
    struct Environment {
        Pasteboard* pasteboard = nullptr; // the general pasteboard
        // Nothing is handed on while no phone can be reached.
        std::function<bool()> isPhoneReachable;
        // Started with the watch; none in tests that do not need it.
        ScreenshotFileMonitor* screenshotMonitor = nullptr;
    };

    PasteboardWatcher(Config config, Environment environment);
    ~PasteboardWatcher();
    PasteboardWatcher(const PasteboardWatcher&) = delete;
    PasteboardWatcher& operator=(const PasteboardWatcher&) = delete;

    int lastSystemPasteboardChangeCount = 0;
    bool suppressNextClipboardSync = false;
    std::optional<QString> lastInboundClipboardFingerprint;

    // Starts the poll at the current change count (one timer, whatever the number of starts) and the
    // screenshot-folder monitor.
    void startClipboardWatch();
    // One check of the watch.
    void handlePasteboardChange();
    // Writes the phone's text to the pasteboard and remembers its change count and fingerprint.
    void writePhoneText(const QString& text);
    // What a pasteboard change that is not the phone's own text turns into.
    void updateOutboundContentStoreFromPasteboard();

    // "text:" + the decimal hash of the text (stable for the life of the process).
    static QString textFingerprint(const QString& text);
    // Posts a screenshot file as "didReceiveFileURL" with "isScreenshot".
    static void handleScreenshotDetected(const QString& path);

    Pasteboard& pasteboard() const { return *env_.pasteboard; }

private:
    Config config_;
    Environment env_;
    std::unique_ptr<QTimer> poll_;
};

} // namespace tn
