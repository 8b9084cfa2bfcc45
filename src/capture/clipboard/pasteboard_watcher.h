#pragma once

#include "capture/capture_file_name.h"
#include "capture/clipboard/clipboard_change_filter.h"
#include "core/durations.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QTimer;

namespace tn {

class Pasteboard;
class PrivateTempStore;
class ScreenshotFileMonitor;
struct ClipboardItem;

struct PasteboardWatcherConfig {
    Ms pollInterval{350};
    // A change to the content handed on last, within this time, is a clipboard manager taking the
    // clipboard over, not a new copy.
    Ms reownWindow{1000};
};

// Sends what the user copies to the phone, on the main thread. Every poll compares the pasteboard's
// change count with the last one seen (two changes between polls count as one: the content at the poll
// is what goes). A change is handed on as one notification for the content router unless the phone's
// own text caused it, it repeats what was just handed on, or no phone can be reached (then it is
// dropped for good):
//
// - a copied file (the first local regular file offered) → "didReceiveFileURL" {"fileURL"};
// - a copied image → a PNG in the private store → "didReceiveFileURL" {"fileURL", "isScreenshot": true};
// - a copied text → "didReceiveText" {"text"}.
//
// Content a password manager marks as secret is never handed on; copied text is never logged (its
// length is). The phone's text is written here too, and its change count and fingerprint are kept for
// the echo test. One poll timer, however often the watch is started.
class PasteboardWatcher {
public:
    using Config = PasteboardWatcherConfig;
    struct Environment {
        Pasteboard* pasteboard = nullptr; // the general pasteboard
        // Nothing is handed on while no phone can be reached.
        std::function<bool()> isPhoneReachable;
        // Started with the watch; none in tests that do not need it.
        ScreenshotFileMonitor* screenshotMonitor = nullptr;
        // Where copied images are written (PrivateTempStore::shared() when none).
        PrivateTempStore* store = nullptr;
        CaptureNameSource names = CaptureNameSource::system();
        // Monotonic milliseconds.
        std::function<qint64()> nowMs;
    };

    PasteboardWatcher(Config config, Environment environment);
    ~PasteboardWatcher();
    PasteboardWatcher(const PasteboardWatcher&) = delete;
    PasteboardWatcher& operator=(const PasteboardWatcher&) = delete;

    int lastSystemPasteboardChangeCount = 0;
    bool suppressNextClipboardSync = false;
    // The fingerprint of the phone's last text on the pasteboard, until the phone sends another.
    std::optional<QString> lastInboundClipboardFingerprint;

    // Starts the poll and the screenshot-folder monitor. The first start takes what is on the pasteboard
    // as seen; later starts (the LAN server restarting) go on counting, so no copy falls between them.
    void startClipboardWatch();
    // One check of the watch.
    void handlePasteboardChange();
    // Writes the phone's text to the pasteboard and remembers its change count and fingerprint.
    void writePhoneText(const QString& text);
    // Hands the pasteboard's current content on, as a check does after a change.
    void updateOutboundContentStoreFromPasteboard();

    // "text:" + the text's hash, the fingerprint of a copied text.
    static QString textFingerprint(const QString& text);
    // Posts a screenshot file as "didReceiveFileURL" with "isScreenshot".
    static void handleScreenshotDetected(const QString& path);

    Pasteboard& pasteboard() const { return *env_.pasteboard; }

private:
    void handOn(const ClipboardItem& item, const QMimeData* data);

    Config config_;
    Environment env_;
    ClipboardChangeFilter filter_;
    std::unique_ptr<QTimer> poll_;
};

} // namespace tn
