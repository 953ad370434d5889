/*
 * Both clocks read std::chrono::steady_clock; the counting one subtracts an origin fixed once,
 * thread-safely, at its first call, and adds 1.0.
 */
#include "core/wheel/wheel_clock.h"

namespace velkarin {

CountingTime counting_clock_now() {
    static const auto origin = std::chrono::steady_clock::now();
    return {1.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count()};
}

SteadyTime steady_clock_now() {
    return {
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

}  // namespace velkarin
