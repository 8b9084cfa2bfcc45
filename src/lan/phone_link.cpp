/*
 * Holds the LAN server's two send functions and routes each send through them. retire swaps in
 * functions that fail every call, and clear empties them so isInstalled turns false. A failure
 * raised here never calls the completion inside the send; it is posted to the main thread instead.
 */
#include "lan/phone_link.h"

#include "core/main_thread.h"

namespace tn {

namespace {

// Answers false later on the main thread, as a send that fails does.
void fail(PhoneLink::Completion completion)
{
    // A null completion is skipped, so a send without one fails silently.
    if (completion) {
        MainThread::post([completion = std::move(completion)] { completion(false); });
    }
}

void fail(PhoneLink::FileCompletion completion)
{
    if (completion) {
        MainThread::post([completion = std::move(completion)] { completion(PhoneLink::FileResult::Failed); });
    }
}

} // namespace

void LanPhoneLink::install(TextSend text, FileSend file)
{
    text_ = std::move(text);
    file_ = std::move(file);
}

void LanPhoneLink::retire()
{
    // Retired sends stay installed, so isInstalled still answers true while every call fails
    // through its completion.
    text_ = [](const QString&, Completion completion) { fail(std::move(completion)); };
    file_ = [](const FileHandle&, FileCompletion completion) { fail(std::move(completion)); };
}

void LanPhoneLink::clear()
{
    text_ = nullptr;
    file_ = nullptr;
}

void LanPhoneLink::sendText(const QString& text, Completion completion)
{
    // Cleared or never installed: the completion still gets false, later.
    if (!text_) {
        fail(std::move(completion));
        return;
    }
    text_(text, std::move(completion));
}

void LanPhoneLink::sendFile(const FileHandle& file, FileCompletion completion)
{
    if (!file_) {
        fail(std::move(completion));
        return;
    }
    file_(file, std::move(completion));
}

} // namespace tn
