/*
 * Keeps recent failure times per address and turns too many of them into a timed block. Each
 * failure first drops expired times, then records itself and may start a block. Old entries leave
 * only when a new address finds the map full.
 */
#include "core/web/failure_counter.h"

#include <algorithm>
#include <utility>

namespace velkarin {

using std::chrono::steady_clock;

// At least one address is kept, so make_room has an entry to evict whenever the map is full.
FailureCounter::FailureCounter(Clock clock, std::size_t max_addresses)
    : clock_(std::move(clock)), max_addresses_(std::max<std::size_t>(max_addresses, 1)) {}

bool FailureCounter::blocked(const std::string& address) {
    const auto found = addresses_.find(address);
    return found != addresses_.end() && clock_() < found->second.blocked_until;
}

void FailureCounter::failed(const std::string& address) {
    const steady_clock::time_point now = clock_();
    auto found = addresses_.find(address);
    if (found == addresses_.end()) {
        make_room(now);
        found = addresses_.emplace(address, Address{}).first;
    }
    Address& entry = found->second;
    // A failure at 0 s still counts at 59 s and is dropped at 60 s.
    while (!entry.failures.empty() && now - entry.failures.front() >= WINDOW)
        entry.failures.pop_front();
    entry.failures.push_back(now);
    if (entry.failures.size() >= static_cast<std::size_t>(LIMIT)) {
        entry.blocked_until = now + BLOCK;
        // Counting starts afresh, so another block takes LIMIT new failures.
        entry.failures.clear();
    }
}

bool FailureCounter::idle(const Address& entry, steady_clock::time_point now) {
    return now >= entry.blocked_until &&
           (entry.failures.empty() || now - entry.failures.back() >= WINDOW);
}

void FailureCounter::make_room(steady_clock::time_point now) {
    if (addresses_.size() < max_addresses_)
        return;
    std::erase_if(addresses_, [now](const auto& item) { return idle(item.second, now); });
    if (addresses_.size() < max_addresses_)
        return;
    // Every address is recent: the one whose last failure is the oldest goes, a blocked one
    // only when every address is blocked.
    const auto rank = [now](const Address& entry) {
        // Blocking empties the list, so the time of the failure that caused it is recovered from
        // the block's end.
        const auto last_failure =
            entry.failures.empty() ? entry.blocked_until - BLOCK : entry.failures.back();
        // False sorts before true, so unblocked addresses are evicted first, the oldest last
        // failure leading.
        return std::pair(now < entry.blocked_until, last_failure);
    };
    const auto oldest = std::min_element(
        addresses_.begin(), addresses_.end(),
        [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
    addresses_.erase(oldest);
}

}  // namespace velkarin
