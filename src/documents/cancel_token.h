#pragma once

#include <atomic>
#include <memory>

namespace tn {

// A flag shared between a reading and whoever may abandon it. Long loops (PDF pages, zip entries, XML
// tokens, Word text pieces) look at it so that abandoned work stops early. (The extractor needs none: it
// kills the process that reads.) A default-constructed token is never cancelled.
class CancelToken {
public:
    CancelToken() = default;
    static CancelToken make() { return CancelToken(std::make_shared<std::atomic<bool>>(false)); }

    bool isCancelled() const { return flag_ && flag_->load(std::memory_order_relaxed); }
    void cancel() const
    {
        if (flag_) {
            flag_->store(true, std::memory_order_relaxed);
        }
    }

private:
    explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

} // namespace tn
