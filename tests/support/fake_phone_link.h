#pragma once

#include "core/main_thread.h"
#include "lan/phone_link.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace tn::test {

// An in-memory phone link: records what is sent and answers as the test says, later on the main thread
// like the LAN server (answer none: the completion is never called).
class FakePhoneLink final : public PhoneLink {
public:
    bool installed = false;
    std::optional<bool> answer = true;
    // A file's answer when set; otherwise answer's Sent or Failed.
    std::optional<FileResult> fileAnswer;
    QStringList texts;
    QStringList files;               // the paths the files were opened by
    std::vector<FileHandle> handles; // and the files themselves, as sent

    bool isInstalled() const override { return installed; }
    void sendText(const QString& text, Completion completion) override
    {
        texts << text;
        complete(std::move(completion));
    }
    void sendFile(const FileHandle& file, FileCompletion completion) override
    {
        files << (file ? file->path() : QString());
        handles.push_back(file);
        std::optional<FileResult> result = fileAnswer;
        if (!result && answer) {
            result = *answer ? FileResult::Sent : FileResult::Failed;
        }
        if (result && completion) {
            MainThread::post([completion = std::move(completion), r = *result] { completion(r); });
        }
    }

private:
    void complete(Completion completion)
    {
        if (answer && completion) {
            MainThread::post([completion = std::move(completion), ok = *answer] { completion(ok); });
        }
    }
};

} // namespace tn::test
