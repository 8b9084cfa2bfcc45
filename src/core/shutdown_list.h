#pragma once

#include <functional>

namespace tn {

// How the running application's shared objects end their threads: from the quit path, while the
// application is still whole, never from a static destructor. exit() takes the process's globals (Qt's
// among them) down before it destroys function-local statics, so a thread that a static's destructor
// waits for may by then use what is gone.
//
// A shared object that owns a thread or a queue adds its stop when it is made; the quit path runs the
// stops, newest first, before main() returns. One added after that runs at once: nothing starts work
// past the quit. Any thread.
struct ShutdownList {
    static void add(std::function<void()> stop);
    static void runAll();

    // Adds a stop as it is made, beside the static it stops:
    //   static Service service;
    //   static ShutdownList::Entry atQuit([] { service.stop(); });
    struct Entry {
        explicit Entry(std::function<void()> stop) { add(std::move(stop)); }
    };
};

} // namespace tn
