#pragma once

#include <QString>

#include <functional>

namespace tn {

// The two LAN send hooks that the clipboard router calls to send content over the local link. They live
// here, in the LAN library, because the LAN server sets them and the server controller clears them; the
// router (ClipboardSyncRouter, in the capture library) reads them from the shared holder.
//
// - Set by the LAN server when a phone connects: they lead to that server's sendText and sendFile.
// - Replaced by retired hooks when that phone's socket closes: those answer every call with false,
//   so the content takes the cloud road instead of being lost.
// - Cleared (empty) by the server controller on a network change that can make the LAN unreachable.
//
// Main thread only. The completion is called exactly once, on the main thread.
class LanSendHooks {
public:
    using Completion = std::function<void(bool)>;
    using TextHook = std::function<void(const QString& text, Completion)>;
    using FileHook = std::function<void(const QString& filePath, Completion)>;

    static LanSendHooks& shared();

    TextHook lanSendText;
    FileHook lanSendFile;

    bool isSet() const { return lanSendText && lanSendFile; }
    void clear()
    {
        lanSendText = nullptr;
        lanSendFile = nullptr;
    }
    // Hooks that send nothing and report failure.
    void retire();
};

} // namespace tn
