/*
 * Runs queued functions one at a time, in the order queued, on one dedicated thread, and moves
 * delayed items into the queue once they are due. async and asyncAfter append under the mutex and
 * wake the thread. sync waits on a promise that only the queued item holds. stop drops pending
 * work and runs an optional last item, while finish lets queued work complete. Both go through
 * end, which refuses further work and joins the thread, or detaches it when called from the queue
 * itself.
 */
#include "core/serial_queue.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <pthread.h>

namespace tn {

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name))
{
    thread_ = std::thread([this] { loop(); });
    threadId_ = thread_.get_id();
    // Thread names are limited to 15 bytes on Linux.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue()
{
    finish();
}

bool SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        // After end, nothing more is queued and fn is destroyed on the caller's thread.
        if (ended_) {
            return false;
        }
        items_.push_back(std::move(fn));
    }
    cv_.notify_one();
    return true;
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        // A multimap keyed by due time keeps items due at the same moment in the order they were
        // added.
        delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    cv_.notify_one();
}

bool SerialQueue::sync(const std::function<void()>& fn)
{
    // Waiting here for an item queued behind the one now running would never end.
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue::sync called on its own queue '%s'\n", name_.c_str());
        assert(false && "SerialQueue::sync on its own queue would deadlock");
        std::abort();
    }
    // Only the item holds the promise: an item dropped by a stop breaks it, and the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    // fn is captured by reference, which holds because the caller waits until the item has run or
    // been dropped.
    if (!async([&fn, done] {
            fn();
            done->set_value();
        })) {
        return false;
    }
    // Once this reference is gone, an item dropped unrun destroys the promise unset, so ran.get()
    // throws broken_promise and sync returns false.
    done.reset();
    try {
        ran.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

void SerialQueue::stop(std::function<void()> last)
{
    end(true, std::move(last));
}

void SerialQueue::finish()
{
    end(false, {});
}

void SerialQueue::end(bool stop, std::function<void()> last)
{
    std::deque<std::function<void()>> dropped;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> droppedDelayed;
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            ended_ = true;
            // stop drops immediate items while finish keeps them; both drop delayed ones.
            if (stop) {
                stopSource_.request_stop();
                dropped.swap(items_);
            }
            droppedDelayed.swap(delayed_);
            if (last) {
                // On stop this is the only item left, so it runs once the item under way returns.
                items_.push_back(std::move(last));
            }
        }
    }
    cv_.notify_all();
    // Dropped outside the lock: what they hold may queue more work as it goes, which is refused.
    dropped.clear();
    droppedDelayed.clear();
    // Serializes concurrent end calls, so only one of them joins the thread.
    std::lock_guard join(joinMutex_);
    if (thread_.joinable()) {
        // A thread cannot join itself, so end called from inside an item detaches instead.
        if (isCurrent()) {
            thread_.detach(); // ends once the item under way returns
        } else {
            thread_.join();
        }
    }
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == threadId_;
}

void SerialQueue::loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Due items go behind items already queued, so a delayed item never jumps ahead of one
        // queued before it became due.
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            items_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!items_.empty()) {
            auto fn = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            if (fn) {
                fn();
            }
            fn = nullptr; // what it holds goes on this thread, before the next item
            lock.lock();
            continue;
        }
        // Reached only with items_ empty, so finish drains everything that was queued before the
        // thread exits.
        if (ended_) {
            return;
        }
        if (delayed_.empty()) {
            cv_.wait(lock);
        } else {
            // Sleeps until the earliest due time; a new item or end() wakes it sooner.
            cv_.wait_until(lock, delayed_.begin()->first);
        }
    }
}

} // namespace tn
