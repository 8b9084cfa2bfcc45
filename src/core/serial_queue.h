#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tn {

// One worker thread running work items one at a time, in the order they were queued.
//
// The queue ends by stop() or finish(), or else by its destructor (as finish()). From then on nothing new
// runs on it: async() and sync() refuse their work.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue(); // as finish(), unless the queue has ended already
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }

    // Queues fn; false (fn is dropped) once the queue has ended.
    bool async(std::function<void()> fn);
    // Runs fn after the delay; delayed items run in deadline order among the queued ones.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> fn);
    // Runs fn on the queue and waits for it (and for everything queued before it); false when it did not
    // run: the queue has ended, or was stopped before fn's turn.
    // Calling it from the queue's own thread would deadlock: that is a programming error.
    bool sync(const std::function<void()>& fn);
    void drain() { sync([] {}); }

    // Ends the queue at once: asks the item under way to end at its next step (stopToken()), drops every
    // item still queued, waits for the item under way, runs `last` (when given) on the queue's thread, and
    // ends the thread. Later calls, and finish(), do nothing.
    void stop(std::function<void()> last = {});
    // Ends the queue once the items already queued have run (delayed ones are dropped). Called again, or
    // after stop(), it waits until the queue's thread has ended.
    void finish();
    // Stopped by stop(): long work on the queue looks at it between its steps and ends early.
    std::stop_token stopToken() const { return stopSource_.get_token(); }

    bool isCurrent() const;

private:
    void loop();
    // Ends the queue: `stop` drops what is queued, `last` then runs as the final item.
    void end(bool stop, std::function<void()> last);

    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
    bool ended_ = false;
    std::stop_source stopSource_;
    std::thread thread_;
    std::thread::id threadId_;
    std::mutex joinMutex_;
};

} // namespace tn
