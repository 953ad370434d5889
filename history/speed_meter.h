#pragma once

#include <deque>

namespace velkarin {

// The speed card's figures, from the metres counted (not from the wheel's size): the metres of
// the last 60 seconds, or of the time since the start when that is shorter, as km/h, and the
// best minute the activity log has closed since the start. Times are seconds on the counting
// clock. Owned and used by one thread.
class SpeedMeter {
public:
    static constexpr double WINDOW_S = 60.0;

    // A measurement starts, or the counters are reset, at `now`: both figures back to 0.
    void start(double now);

    // An entry of `metres` counted at `time` (never before the previous entry's time).
    void add_entry(double time, double metres);

    // The activity log closed a minute `minute_s` long: the metres counted since the previous
    // close (or the start) are that minute's, and may be the new best.
    void close_minute(double minute_s);

    // km/h over the last 60 s before `now`, or since the start when that is shorter; 0 at the
    // start itself.
    double current_kmh(double now);

    // km/h of the best closed minute since the start.
    double best_kmh() const { return best_kmh_; }

private:
    struct Entry {
        double time;
        double metres;
    };

    double since_ = 0.0;
    std::deque<Entry> recent_;
    double minute_metres_ = 0.0;
    double best_kmh_ = 0.0;
};

}  // namespace velkarin
