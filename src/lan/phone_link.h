#pragma once

#include "core/opened_file.h"

#include <QString>

#include <functional>

namespace tn {

// The road to the phone connected on the local network, as the content router sees it: a text send and
// a file send, each with a completion called exactly once, on the main thread. Main thread only.
class PhoneLink {
public:
    using Completion = std::function<void(bool)>;
    // How a file send ended.
    enum class FileResult {
        Sent,    // the phone acknowledged the file's last frame
        Failed,  // the phone cannot hold the whole file
        Unknown, // the last frame went out, but the connection ended before its acknowledgement came
    };
    using FileCompletion = std::function<void(FileResult)>;

    virtual ~PhoneLink() = default;

    // Both sends are installed: a phone connected. Once its socket has closed they stay installed but
    // answer false, so the content takes the cloud road instead of being lost.
    virtual bool isInstalled() const = 0;
    virtual void sendText(const QString& text, Completion completion) = 0;
    // The file is read through its handle only, never opened again by its name.
    virtual void sendFile(const FileHandle& file, FileCompletion completion) = 0;
};

// The LAN server's phone link:
// - installed by the LAN server when a phone connects: the sends lead to that server's sendText and
//   sendFile;
// - retired when that phone's socket closes: the sends answer every call with false (Failed);
// - cleared by the LAN half of the server controller on a network change that can make the LAN
//   unreachable.
// A send while nothing is installed answers false too.
class LanPhoneLink final : public PhoneLink {
public:
    using TextSend = std::function<void(const QString& text, Completion)>;
    using FileSend = std::function<void(const FileHandle& file, FileCompletion)>;

    void install(TextSend text, FileSend file);
    void retire();
    void clear();

    bool isInstalled() const override { return text_ && file_; }
    void sendText(const QString& text, Completion completion) override;
    void sendFile(const FileHandle& file, FileCompletion completion) override;

private:
    TextSend text_;
    FileSend file_;
};

} // namespace tn
