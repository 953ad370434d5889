/*
 * Holds the entries in time order and turns the sum of their metres into km/h. Reading the figure
 * also drops the entries that have left the window, so the times passed must not run backwards.
 */
#include "core/activity/speed_meter.h"

#include <algorithm>

namespace velkarin {

namespace {

constexpr double KMH_PER_M_PER_S = 3.6;

}  // namespace

void SpeedMeter::start(double now) {
    since_ = now;
    recent_.clear();
    best_kmh_ = 0.0;
}

void SpeedMeter::reset() {
    recent_.clear();
    best_kmh_ = 0.0;
}

void SpeedMeter::add_entry(double time, double metres) {
    recent_.push_back({time, metres});
    best_kmh_ = std::max(best_kmh_, current_kmh(time));
}

double SpeedMeter::current_kmh(double now) {
    const double from = now - WINDOW_S;
    while (!recent_.empty() && recent_.front().time <= from)
        recent_.pop_front();
    // Twenty seconds after the start the divisor is 20, so 10 m read as 10 / 20 * 3.6 = 1.8 km/h.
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
