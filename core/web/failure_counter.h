#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace velkarin {

// Counts the failed token checks per client address and blocks an address that fails too
// often: the LIMIT-th failure within WINDOW blocks it for BLOCK, whatever it sends then. Other
// addresses are not affected. Remembers at most `max_addresses` addresses: a new one past that
// first forgets the addresses with nothing recent to hold on to, else the one whose last
// failure is the oldest, blocked ones last. Used by one thread (the phone server's).
class FailureCounter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int LIMIT = 10;
    static constexpr std::chrono::seconds WINDOW{60};
    static constexpr std::chrono::seconds BLOCK{60};
    static constexpr std::size_t MAX_ADDRESSES = 1024;

    // `clock` gives the time of each call.
    explicit FailureCounter(Clock clock, std::size_t max_addresses = MAX_ADDRESSES);

    // Whether `address` is blocked now.
    bool blocked(const std::string& address);
    // A token check from `address` failed now.
    void failed(const std::string& address);
    // The addresses remembered now (at most max_addresses).
    std::size_t remembered() const { return addresses_.size(); }

private:
    struct Address {
        std::deque<std::chrono::steady_clock::time_point> failures;  // within WINDOW, oldest first
        std::chrono::steady_clock::time_point blocked_until{};
    };
    // Whether `entry` holds nothing that matters at `now`.
    static bool idle(const Address& entry, std::chrono::steady_clock::time_point now);
    // Room for one more address.
    void make_room(std::chrono::steady_clock::time_point now);

    Clock clock_;
    std::size_t max_addresses_;
    std::unordered_map<std::string, Address> addresses_;
};

}  // namespace velkarin
