#pragma once

#include "core/durations.h"

#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace tn {

// The LAN server's record of connections that have not finished the WebSocket upgrade, capped per
// address and in all. A new connection is always taken: room is made by dropping the oldest one of its
// address, or else the oldest one of all, so that a flood ties up a bounded number of descriptors and
// a phone that connects in the middle of it still gets its turn. Server thread only.
class PendingConnections {
public:
    PendingConnections(int maxPerAddress, int maxTotal);

    // Records connection id from address; returns the ids to drop, oldest first.
    std::vector<quint64> admit(quint64 id, const QString& address);
    void remove(quint64 id);
    bool contains(quint64 id) const { return addressOf_.count(id) > 0; }
    int count() const { return static_cast<int>(addressOf_.size()); }
    int countFor(const QString& address) const;
    // The connection waiting longest.
    std::optional<quint64> oldest() const;

private:
    int maxPerAddress_;
    int maxTotal_;
    std::map<quint64, QString> addressOf_;            // ids grow with time: the first is the oldest
    std::map<QString, std::deque<quint64>> byAddress_; // oldest first
};

// Addresses refused for a while because one of their clients misbehaved. Bounded: when full, the entry
// that ends first makes room. Server thread only.
class AddressCooldown {
public:
    explicit AddressCooldown(Ms duration, std::size_t maxEntries = 4096);

    void add(const QString& address, qint64 nowMs);
    bool isRefused(const QString& address, qint64 nowMs);

private:
    Ms duration_;
    std::size_t maxEntries_;
    std::map<QString, qint64> until_;
};

} // namespace tn
