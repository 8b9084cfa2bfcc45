#pragma once

#include "platform/network_path_source.h"

namespace tn::test {

// A path source driven by the test: deliver() hands over a path as the platform would.
class FakePathSource final : public NetworkPathSource {
public:
    void start(Handler handler) override
    {
        ++startCount;
        handler_ = std::move(handler);
    }
    void deliver(const PathInfo& path)
    {
        if (handler_) {
            handler_(path);
        }
    }
    int startCount = 0;

private:
    Handler handler_;
};

} // namespace tn::test
