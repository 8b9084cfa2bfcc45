/*
 * Subscribes to the shared application logger for the object's lifetime and keeps every line it is
 * handed, under a mutex since the listener may be called from whichever thread logs. lines()
 * copies them out, and the lookups filter that copy.
 */
#pragma once

#include "core/app_logger.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace tn::test {

// Records the lines given to the shared application log while it lives.
class LogCapture {
public:
    struct Line {
        int level;
        QString category;
        QString message;
    };

    LogCapture()
    {
        // The listener captures this, so the destructor must remove it by the id kept here before
        // the object goes.
        id_ = AppLogger::shared().addListener([this](int level, const QString& category, const QString& message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, category, message});
        });
    }
    ~LogCapture() { AppLogger::shared().removeListener(id_); }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Messages, optionally of one category only.
    QStringList messages(const QString& category = {}) const
    {
        QStringList out;
        for (const auto& l : lines()) {
            // An empty category matches every line.
            if (category.isEmpty() || l.category == category) {
                out << l.message;
            }
        }
        return out;
    }
    // The whole message must match, not a part of it.
    bool contains(const QString& message) const { return messages().contains(message); }
    bool containsPrefix(const QString& prefix) const
    {
        for (const auto& m : messages()) {
            if (m.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    int id_ = 0;
};

} // namespace tn::test
