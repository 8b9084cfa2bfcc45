#pragma once

#include <functional>

namespace tn {

// "Main-thread tasks": calls queued onto the GUI thread's event loop.
class MainThread {
public:
    // Queues fn on the main thread; safe from any thread. Dropped when no application exists.
    static void post(std::function<void()> fn);
    // Runs fn on the main thread after ms milliseconds; safe from any thread.
    static void postAfter(int ms, std::function<void()> fn);
    static bool isCurrent();
    // Runs fn now when on the main thread, else queues it.
    static void run(std::function<void()> fn);
};

} // namespace tn
