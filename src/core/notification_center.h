#pragma once

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tn {

struct Notification {
    QString name;
    const void* sender = nullptr;
    QVariantMap userInfo;
};

// Keeps an observer registered for as long as it lives; movable, not copyable.
class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> remove) : remove_(std::move(remove)) {}
    ObserverToken(ObserverToken&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
    ObserverToken& operator=(ObserverToken&& other) noexcept
    {
        if (this != &other) {
            reset();
            remove_ = std::exchange(other.remove_, nullptr);
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }

    void reset()
    {
        if (remove_) {
            std::exchange(remove_, nullptr)();
        }
    }
    explicit operator bool() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};

// The process-wide notification center: content sources post, the router and the UI observe.
class NotificationCenter {
public:
    enum class Delivery {
        Posting,   // on the posting thread, before post() returns
        MainQueue, // queued to the main thread
    };
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // sender == nullptr observes the name from any sender.
    [[nodiscard]] ObserverToken addObserver(const QString& name, const void* sender, Delivery delivery,
                                            Handler handler);
    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct Entry {
        QString name;
        const void* sender;
        Delivery delivery;
        Handler handler;
        std::shared_ptr<std::atomic_bool> alive;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace tn
