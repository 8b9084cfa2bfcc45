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
    // Thread names are limited to 15 bytes on Linux.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue::sync called on its own queue '%s'\n", name_.c_str());
        assert(false && "SerialQueue::sync on its own queue would deadlock");
        std::abort();
    }
    std::promise<void> done;
    async([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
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
            lock.lock();
            continue;
        }
        if (stopping_) {
            return; // delayed items still pending at shutdown are dropped
        }
        if (delayed_.empty()) {
            cv_.wait(lock);
        } else {
            cv_.wait_until(lock, delayed_.begin()->first);
        }
    }
}

} // namespace tn
