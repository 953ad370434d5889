/*
 * Turns counted metres into km/h in two ways: over a sliding window of recent entries, and as the
 * best of the closed minutes. add_entry feeds both, and start clears both.
 */
#include "speed_meter.h"

#include <algorithm>

namespace velkarin {

namespace {

constexpr double KMH_PER_M_PER_S = 3.6;

}  // namespace

void SpeedMeter::start(double now) {
    since_ = now;
    recent_.clear();
    minute_metres_ = 0.0;
    best_kmh_ = 0.0;
}

void SpeedMeter::add_entry(double time, double metres) {
    recent_.push_back({time, metres});
    minute_metres_ += metres;
}

void SpeedMeter::close_minute(double minute_s) {
    if (minute_s > 0)
        best_kmh_ = std::max(best_kmh_, minute_metres_ / minute_s * KMH_PER_M_PER_S);
    minute_metres_ = 0.0;
}

// Entries arrive in time order, so the expired ones are all at the front. They are dropped for
// good, so `now` should not go backwards between calls.
double SpeedMeter::current_kmh(double now) {
    const double from = now - WINDOW_S;
    while (!recent_.empty() && recent_.front().time <= from)
        recent_.pop_front();
    // Shortly after the start the divisor is the elapsed time: 50 m in the first 30 s gives 50 /
    // 30 * 3.6 = 6 km/h, not 3.
    const double window = std::min(WINDOW_S, now - since_);
    if (window <= 0)
        return 0.0;
    double metres = 0.0;
    for (const Entry& entry : recent_)
        if (entry.time <= now)
            metres += entry.metres;
    return metres / window * KMH_PER_M_PER_S;
}

}  // namespace velkarin
