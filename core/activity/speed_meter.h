#pragma once

#include <deque>

namespace velkarin {

// The speed card's figures, from the metres counted (not from the wheel's size): the metres of
// the last 60 seconds, or of the time since the start when that is shorter, as km/h, and the
// highest that figure has been since the start. Times are seconds on the counting clock.
// Owned and used by one thread.
class SpeedMeter {
public:
    static constexpr double WINDOW_S = 60.0;

    // A measurement starts at `now`: both figures back to 0.
    void start(double now);

    // The counters are reset: both figures back to 0, the entries so far forgotten. The window
    // still runs from the start (at most 60 s back), so that an entry right after a reset reads
    // as its metres over that window, not over the fraction of a second since the reset.
    void reset();

    // An entry of `metres` counted at `time` (never before the previous entry's time, nor
    // before the start): the figure at `time`, this entry included, may be the new best.
    void add_entry(double time, double metres);

    // km/h over the last 60 s before `now`, or since the start when that is shorter; 0 at the
    // start itself.
    double current_kmh(double now);

    // The highest current_kmh since the start. Between two entries the figure only falls
    // (entries leave the window, a window shorter than 60 s grows), so its value as each entry
    // is counted is its highest: no figure shown since the start is above this one.
    double best_kmh() const { return best_kmh_; }

private:
    struct Entry {
        double time;
        double metres;
    };

    double since_ = 0.0;
    std::deque<Entry> recent_;
    double best_kmh_ = 0.0;
};

}  // namespace velkarin
