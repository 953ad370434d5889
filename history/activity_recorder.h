#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/activity_log.h"

namespace velkarin {

// The wall clock of the activity minutes and their length; tests shorten the minute so that
// they need not wait for real ones.
struct ActivityTiming {
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::chrono::seconds minute{60};
};

// Sums what a measurement counts per clock-aligned minute and appends one line per minute to
// the activity log, the partial first and last minutes included. A line that cannot be
// written is kept and written before the next one; the first failure of a run of failures
// prints one console line. Owned and used by one thread (the GUI thread in the application).
class ActivityRecorder {
public:
    ActivityRecorder(std::filesystem::path log_file, ActivityTiming timing);

    // A measurement starts now: the current minute opens with zero sums.
    void start();

    // An entry counted now, with the turns and metres it added. Closes (writes and returns)
    // the minutes that have ended first. Ignored when no measurement runs.
    std::vector<ActivityMinute> add_entry(double rotations, double distance_m);

    // `seconds` of the current minute passed without a picture (a lost connection). Closes the
    // minutes that have ended first, like add_entry. Ignored when no measurement runs.
    std::vector<ActivityMinute> add_no_picture(double seconds);

    // Writes every minute that has ended by now and returns them, oldest first.
    std::vector<ActivityMinute> advance();

    // The measurement stops now: writes the minutes that have ended and the partial current
    // one, and returns them, oldest first.
    std::vector<ActivityMinute> stop();

    bool running() const { return running_; }
    // The end of the current minute.
    std::chrono::system_clock::time_point next_minute_end() const { return current_.end; }
    std::chrono::system_clock::time_point now() const { return timing_.now(); }
    std::chrono::seconds minute_length() const { return timing_.minute; }

private:
    std::chrono::system_clock::time_point _minute_end_after(
        std::chrono::system_clock::time_point time) const;
    void _write(const std::vector<ActivityMinute>& minutes);

    std::filesystem::path log_file_;
    ActivityTiming timing_;
    bool running_ = false;
    ActivityMinute current_;
    std::vector<std::string> unwritten_;
    bool failing_ = false;
};

}  // namespace velkarin
