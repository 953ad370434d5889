#pragma once

#include <chrono>
#include <functional>

namespace velkarin {

// The three clocks of a measurement, as distinct types so that one cannot be passed for
// another.

// Seconds on the counting clock: never steps back and never reads 0. Counting times, cooldowns,
// warm-ups, outages and the speed are measured on it, so a wall-clock change during a night
// neither blocks nor doubles counting.
struct CountingTime {
    double s = 0.0;
};

// Seconds on the steady clock, the time base of the capture worker's frame times.
struct SteadyTime {
    double s = 0.0;
};

// The wall clock: the local times shown to the user.
using WallTime = std::chrono::system_clock::time_point;

// The counting clock of the program: 1.0 at the first call, then the steady clock's seconds
// since. Any thread.
CountingTime counting_clock_now();
// The steady clock now. Any thread.
SteadyTime steady_clock_now();

// The clocks a measurement reads, injected so that tests move them by hand.
struct WheelClocks {
    std::function<CountingTime()> counting = counting_clock_now;
    std::function<SteadyTime()> steady = steady_clock_now;
    std::function<WallTime()> wall = [] { return std::chrono::system_clock::now(); };
};

}  // namespace velkarin
