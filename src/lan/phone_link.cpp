#include "lan/phone_link.h"

#include "core/main_thread.h"

namespace tn {

LanSendHooks& LanSendHooks::shared()
{
    static LanSendHooks hooks;
    return hooks;
}

void LanSendHooks::retire()
{
    auto fail = [](Completion completion) {
        if (completion) {
            MainThread::post([completion = std::move(completion)] { completion(false); });
        }
    };
    lanSendText = [fail](const QString&, Completion completion) { fail(std::move(completion)); };
    lanSendFile = [fail](const QString&, Completion completion) { fail(std::move(completion)); };
}

} // namespace tn
