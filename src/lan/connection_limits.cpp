/*
 * Keeps two bounded server-side tables. PendingConnections indexes each id twice: by id in an
 * ordered map, so the smallest id is the oldest, and by address in a deque, oldest first. admit
 * evicts before it records, and remove keeps both maps in step. AddressCooldown maps an address to
 * the millisecond its refusal ends.
 */
#include "lan/connection_limits.h"

#include <algorithm>

namespace tn {

// Both caps are at least 1: with a cap of 0 the eviction loop in admit would empty a deque and
// then call at() on an address that is gone.
PendingConnections::PendingConnections(int maxPerAddress, int maxTotal)
    : maxPerAddress_(std::max(1, maxPerAddress))
    , maxTotal_(std::max(1, maxTotal))
{
}

std::vector<quint64> PendingConnections::admit(quint64 id, const QString& address)
{
    std::vector<quint64> dropped;
    // Example: per-address cap 2 and address A holding ids 3 and 7; admit(9, A) drops 3, then
    // checks the total cap and returns {3}.
    while (countFor(address) >= maxPerAddress_) {
        const quint64 victim = byAddress_.at(address).front();
        dropped.push_back(victim);
        remove(victim);
    }
    while (count() >= maxTotal_) {
        // oldest() has a value here, since count() is at least maxTotal_, which is at least 1.
        const quint64 victim = *oldest();
        dropped.push_back(victim);
        remove(victim);
    }
    addressOf_.emplace(id, address);
    byAddress_[address].push_back(id);
    return dropped;
}

void PendingConnections::remove(quint64 id)
{
    const auto it = addressOf_.find(id);
    if (it == addressOf_.end()) {
        return;
    }
    const auto list = byAddress_.find(it->second);
    if (list != byAddress_.end()) {
        std::erase(list->second, id);
        if (list->second.empty()) {
            byAddress_.erase(list);
        }
    }
    addressOf_.erase(it);
}

int PendingConnections::countFor(const QString& address) const
{
    const auto it = byAddress_.find(address);
    return it == byAddress_.end() ? 0 : static_cast<int>(it->second.size());
}

std::optional<quint64> PendingConnections::oldest() const
{
    if (addressOf_.empty()) {
        return std::nullopt;
    }
    return addressOf_.begin()->first;
}

AddressCooldown::AddressCooldown(Ms duration, std::size_t maxEntries)
    : duration_(duration)
    , maxEntries_(std::max<std::size_t>(1, maxEntries))
{
}

void AddressCooldown::add(const QString& address, qint64 nowMs)
{
    // Expired entries are removed first, so only live ones count toward the cap.
    std::erase_if(until_, [nowMs](const auto& entry) { return entry.second <= nowMs; });
    // Refreshing an address that is already present never evicts another one.
    if (until_.size() >= maxEntries_ && until_.count(address) == 0) {
        const auto first = std::min_element(until_.begin(), until_.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
        until_.erase(first);
    }
    until_[address] = nowMs + duration_.count();
}

bool AddressCooldown::isRefused(const QString& address, qint64 nowMs)
{
    const auto it = until_.find(address);
    if (it == until_.end()) {
        return false;
    }
    // At its end time an address is no longer refused, matching the <= used in add.
    if (it->second <= nowMs) {
        until_.erase(it);
        return false;
    }
    return true;
}

} // namespace tn
