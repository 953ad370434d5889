#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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

    // The picture has been lost now (a lost connection): from now until picture_back() or the
    // stop, the time goes into no_picture_s of each minute it crosses, split at the minutes'
    // ends. A loss while one is open keeps the earlier start. Ignored when no measurement runs.
    void picture_lost();
    // The picture is back now: the time since picture_lost() is accounted, closing the minutes
    // that have ended first (returned, oldest first). Nothing is added when none was lost.
    std::vector<ActivityMinute> picture_back();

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
    // Adds the time without a picture from its last accounted moment up to `until` (within
    // the current minute) to the current minute.
    void _account_no_picture(std::chrono::system_clock::time_point until);

    std::filesystem::path log_file_;
    ActivityTiming timing_;
    bool running_ = false;
    ActivityMinute current_;
    std::optional<std::chrono::system_clock::time_point> no_picture_since_;
    std::vector<std::string> unwritten_;
    bool failing_ = false;
};

}  // namespace velkarin
