#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velkarin::bench {

// What the phones do to the page: `pollers` clients, each on one kept-alive HTTP/1.1
// connection from an address of its own (127.0.0.10, .11, ...), ask for /api/now every
// `poll_interval` for `poll_duration`; then `burst` connections are opened at once, each sending
// one request (with `Connection: close`), first from as many addresses (127.0.1.1, .2, ...),
// then all from 127.0.0.1. Every connection goes to 127.0.0.1:`port`.
struct PhoneLoadPlan {
    std::uint16_t port = 0;
    std::string token;  // sent as `Authorization: Bearer`; never printed
    int pollers = 12;
    std::chrono::milliseconds poll_interval{200};
    std::chrono::milliseconds poll_duration{60'000};
    int burst = 100;
    // A burst's request answered later than this after its connection was opened waited.
    std::chrono::milliseconds waited_after{100};
};

// How a burst's connections fared.
struct BurstFigures {
    int served = 0;           // answered 200 within waited_after
    int waited = 0;           // answered 200 later
    int other = 0;            // answered with another status
    int refused = 0;          // refused, or closed or silent without an answer
    double slowest_ms = 0.0;  // the latest answer, from the opening of its connection
};

struct PhoneLoadFigures {
    long long requests = 0;       // poll requests answered 200
    long long failed = 0;         // poll requests not answered 200 (closed, silent, other status)
    long long connections = 0;    // connections the pollers opened (one each unless closed)
    double poll_median_ms = 0.0;  // a poll's round trip: request sent to answer read
    double poll_p99_ms = 0.0;
    BurstFigures burst_many;     // from `burst` addresses
    BurstFigures burst_one;      // all from 127.0.0.1
    double clients_cpu_s = 0.0;  // the CPU time of every client thread
    // The CPU time of the server's own thread (from /proc/self/task/TID/schedstat) while the
    // pollers ran and while the bursts ran; negative when its thread was not found.
    double server_poll_cpu_s = -1.0;
    double server_burst_cpu_s = -1.0;
};

// A loopback port that nobody held a moment ago. Any thread.
std::uint16_t free_loopback_port();

// Runs `plan` against the phone page, which must already listen, on threads of its own;
// returns when every client has ended. Called on a thread other than the GUI thread, so that the
// window keeps measuring meanwhile.
PhoneLoadFigures run_phone_load(const PhoneLoadPlan& plan);

}  // namespace velkarin::bench
