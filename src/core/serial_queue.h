#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tn {

// One worker thread running work items one at a time, in the order they were queued.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue(); // runs what is already queued, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }

    void async(std::function<void()> fn);
    // Runs fn after the delay; delayed items run in deadline order among the queued ones.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> fn);
    // Runs fn on the queue and waits for it (and for everything queued before it).
    // Calling it from the queue's own thread would deadlock: that is a programming error.
    void sync(const std::function<void()>& fn);
    void drain() { sync([] {}); }

    bool isCurrent() const;

private:
    void loop();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tn
