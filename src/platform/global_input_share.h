#pragma once

#include "platform/global_input_monitor.h"

#include <map>
#include <memory>
#include <vector>

namespace tn {

// One global input monitor for several watchers: each gets a client of its own, itself a GlobalInputMonitor
// that starts and stops on its own, and the shared monitor runs while any client runs. Every event goes
// to every running client, in the order the monitor delivers them. The share outlives its clients. Main
// thread only.
class GlobalInputShare {
public:
    explicit GlobalInputShare(GlobalInputMonitor& source)
        : source_(source)
    {
    }
    GlobalInputShare(const GlobalInputShare&) = delete;
    GlobalInputShare& operator=(const GlobalInputShare&) = delete;

    std::unique_ptr<GlobalInputMonitor> client() { return std::make_unique<Client>(*this); }

private:
    using Handlers = GlobalInputMonitor::Handlers;

    class Client final : public GlobalInputMonitor {
    public:
        explicit Client(GlobalInputShare& share)
            : share_(share)
        {
        }
        ~Client() override { share_.stop(this); }
        bool start(Handlers handlers) override { return share_.start(this, std::move(handlers)); }
        void stop() override { share_.stop(this); }
        bool isRunning() const override { return share_.running_.contains(this) && share_.source_.isRunning(); }

    private:
        GlobalInputShare& share_;
    };

    bool start(const Client* client, Handlers handlers)
    {
        // Also after the monitor stopped on its own (a broken connection): the clients still registered get
        // its events again.
        if (!source_.isRunning()) {
            const bool started = source_.start({[this](const PointerEvent& event) { deliver(&Handlers::pointer, event); },
                                                [this](const KeyPress& key) { deliver(&Handlers::keyPress, key); }});
            if (!started) {
                return false;
            }
        }
        running_[client] = std::move(handlers);
        return true;
    }

    void stop(const Client* client)
    {
        if (running_.erase(client) > 0 && running_.empty() && source_.isRunning()) {
            source_.stop();
        }
    }

    // A handler may stop any client, its own included: each is looked up again before it is called.
    template <typename Event>
    void deliver(std::function<void(const Event&)> Handlers::*handler, const Event& event)
    {
        std::vector<const Client*> clients;
        for (const auto& entry : running_) {
            clients.push_back(entry.first);
        }
        for (const Client* client : clients) {
            const auto it = running_.find(client);
            if (it != running_.end() && it->second.*handler) {
                const auto call = it->second.*handler;
                call(event);
            }
        }
    }

    GlobalInputMonitor& source_;
    std::map<const Client*, Handlers> running_;
};

} // namespace tn
