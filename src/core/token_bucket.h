#pragma once

#include <QtGlobal>

#include <algorithm>

namespace tn {

// A rate limit: at most `burst` at once, refilled at `perSecond`. Not thread-safe; the caller gives the
// (monotonic) time, so tests run it on a virtual clock.
class TokenBucket {
public:
    TokenBucket(double burst, double perSecond)
        : burst_(burst)
        , perSecond_(perSecond)
        , tokens_(burst)
    {
    }

    // Takes amount at nowMs; false, taking nothing, when there is not that much left.
    bool take(double amount, qint64 nowMs)
    {
        refill(nowMs);
        if (tokens_ < amount) {
            return false;
        }
        tokens_ -= amount;
        return true;
    }

    // Back to a full bucket: nothing has been taken for as long as a refill lasts.
    bool isFull(qint64 nowMs)
    {
        refill(nowMs);
        return tokens_ >= burst_;
    }

private:
    void refill(qint64 nowMs)
    {
        if (last_ >= 0 && nowMs > last_) {
            tokens_ = std::min(burst_, tokens_ + static_cast<double>(nowMs - last_) * perSecond_ / 1000.0);
        }
        last_ = std::max(last_, nowMs);
    }

    double burst_;
    double perSecond_;
    double tokens_;
    qint64 last_ = -1;
};

} // namespace tn
