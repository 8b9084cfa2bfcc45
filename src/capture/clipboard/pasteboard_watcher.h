#pragma once

#include "capture/capture_file_name.h"
#include "capture/clipboard/clipboard_change_filter.h"
#include "capture/clipboard/pasteboard_reading.h"
#include "core/durations.h"
#include "core/opened_file.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tn {

class Pasteboard;
class PrivateTempStore;
class ScreenshotFileMonitor;

struct PasteboardWatcherConfig {
    Ms pollInterval{350};
    // The content seen last coming again within this time is a clipboard manager taking the clipboard
    // over, not a new copy (later too when the pasteboard says a clipboard manager holds it).
    Ms reownWindow{1000};
};

// Sends what the user copies to the phone, on the main thread. Every poll compares the pasteboard's
// change count with the last one seen (two changes between polls count as one: the content at the poll
// is what goes). A change is read away from the main thread (one read at a time; a change during a read
// is read as soon as it ends; a change whose owner was not asked, because it failed to answer lately and
// is paused, is not taken as seen: the polls read it once the owner may be asked, if it still stands),
// then handed on as one notification for the content router unless the phone's own text caused it, it is
// the copy seen last again (a clipboard manager holding it), or no phone can be reached (then it is
// dropped for good):
//
// - a copied file (the first local regular file offered) → "didReceiveFileURL" {"fileURL"};
// - a copied image that decodes → a PNG in the private store → "didReceiveFileURL" {"fileURL",
//   "isScreenshot": true, "screenshotSource": "clipboard"};
// - a copied text → "didReceiveText" {"text"}.
//
// Content a password manager marks as secret is never handed on; copied text is never logged (its
// length is). An image over the size limit or one that does not decode is not sent, and a text over
// the limit is read in part; each says so in one line. The phone's text is written here too, and its
// change count and fingerprint are kept for the echo test. One poll timer, however often the watch is
// started.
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
    // Reads the pasteboard's current content and hands it on, as a check does after a change.
    void updateOutboundContentStoreFromPasteboard();
    // A read of the pasteboard is under way.
    bool isReading() const { return reading_; }

    // "text:" + the text's hash, the fingerprint of a copied text.
    static QString textFingerprint(const QString& text);
    // Posts a screenshot file as "didReceiveFileURL" with "isScreenshot", carrying the descriptor that was
    // checked.
    static void handleScreenshotDetected(const FileHandle& file);

    Pasteboard& pasteboard() const { return *env_.pasteboard; }

private:
    struct Reading;
    // Reads the content, then calls next with it on the main thread.
    void read(std::function<void(const Reading&)> next);
    void judge(const Reading& reading);
    void handOn(const Reading& reading);

    Config config_;
    Environment env_;
    ClipboardChangeFilter filter_;
    std::unique_ptr<QTimer> poll_;
    bool reading_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tn
