/*
 * Holds a value behind a mutex in a shared State and passes every set() to each subscriber, either
 * directly on the assigning thread or posted to the main thread through MainThread::post. set()
 * copies the subscriber list under the lock and calls handlers outside it, so a handler may read,
 * assign or subscribe without deadlocking. Each subscription is an ObserverToken whose remover
 * clears the Sub's alive flag and erases it from the map. A queued or in-flight delivery checks
 * that flag before calling. The token holds the State only weakly, so it may outlive the
 * Observable.
 */
#pragma once

#include "core/main_thread.h"
#include "core/notification_center.h" // ObserverToken

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tn {

using Subscription = ObserverToken;

enum class Delivery {
    Direct,     // on the thread that assigns, inside set()
    MainThread, // queued to the main thread
};

// An observable property: every assignment notifies, even when the value does not change.
template <typename T>
class Observable {
public:
    using Handler = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    T operator()() const { return get(); }

    // Stores the value, then notifies every subscriber with it.
    void set(T value)
    {
        // Handlers run from this copy outside the lock; a token reset after the copy is still
        // honoured through the alive check in deliver().
        std::vector<std::shared_ptr<Sub>> subs;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = value;
            for (auto& [id, sub] : state_->subs) {
                subs.push_back(sub);
            }
        }
        for (auto& sub : subs) {
            deliver(sub, value);
        }
    }

    // Receives the current value at once (or queued, for MainThread delivery), then every assignment.
    [[nodiscard]] Subscription subscribe(Handler handler, Delivery delivery = Delivery::Direct)
    {
        auto [token, sub] = add(std::move(handler), delivery);
        // Registration comes before reading the current value, so an assignment made in between is
        // delivered as well: the handler may see the same value twice but misses none.
        deliver(sub, get());
        return std::move(token);
    }

    // Receives every later assignment, not the current value.
    [[nodiscard]] Subscription subscribeChanges(Handler handler, Delivery delivery = Delivery::Direct)
    {
        return std::move(add(std::move(handler), delivery).first);
    }

private:
    struct Sub {
        Handler handler;
        Delivery delivery;
        std::atomic_bool alive{true};
    };
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable std::mutex mutex;
        T value;
        std::map<int, std::shared_ptr<Sub>> subs;
        int nextId = 0;
    };

    std::pair<Subscription, std::shared_ptr<Sub>> add(Handler handler, Delivery delivery)
    {
        auto sub = std::make_shared<Sub>();
        sub->handler = std::move(handler);
        sub->delivery = delivery;
        int id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->subs.emplace(id, sub);
        }
        // Weak, so a token kept after the Observable is destroyed does not keep the State alive;
        // its reset then only clears alive.
        std::weak_ptr<State> weak = state_;
        Subscription token([weak, id, sub] {
            // Cleared first, so MainThread posts already queued with this Sub skip the handler
            // when they run later.
            sub->alive = false;
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->subs.erase(id);
            }
        });
        return {std::move(token), sub};
    }

    static void deliver(const std::shared_ptr<Sub>& sub, const T& value)
    {
        if (sub->delivery == Delivery::Direct) {
            // Checked just before the call: a reset on another thread before this point stops
            // delivery, but one made during the call does not interrupt it.
            if (sub->alive) {
                sub->handler(value);
            }
        } else {
            // The value is captured by copy, so the queued call sees this assignment's value even
            // if later ones have happened by the time it runs.
            MainThread::post([sub, value] {
                if (sub->alive) {
                    sub->handler(value);
                }
            });
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace tn
