#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace velkarin {

// A single-shot timer that calls its owner back on the owner's thread. The window's timers are
// Qt's; tests fire them by hand on their own clock.
class Timer {
public:
    virtual ~Timer() = default;
    // Arms the timer to fire once after `delay`, replacing a pending shot.
    virtual void start(std::chrono::milliseconds delay) = 0;
    // Disarms it; nothing fires until the next start.
    virtual void stop() = 0;
    // True between a start and its shot or a stop.
    virtual bool pending() const = 0;
};

// How precisely a timer keeps its delay: the display loop's few milliseconds need a precise
// timer, the rest do with a coarse one.
enum class TimerPrecision { Precise, Coarse };

// Makes a stopped timer that calls `on_fire` each time it fires.
using TimerFactory =
    std::function<std::unique_ptr<Timer>(std::function<void()> on_fire, TimerPrecision precision)>;

}  // namespace velkarin
