#pragma once

#include "core/main_thread.h"
#include "lan/phone_link.h"

#include <QStringList>

#include <optional>

namespace tn::test {

// An in-memory phone link: records what is sent and answers as the test says, later on the main thread
// like the LAN server (answer none: the completion is never called).
class FakePhoneLink final : public PhoneLink {
public:
    bool installed = false;
    std::optional<bool> answer = true;
    QStringList texts;
    QStringList files;

    bool isInstalled() const override { return installed; }
    void sendText(const QString& text, Completion completion) override
    {
        texts << text;
        complete(std::move(completion));
    }
    void sendFile(const QString& filePath, Completion completion) override
    {
        files << filePath;
        complete(std::move(completion));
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
