#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/common/failure_episode.h"

namespace velkarin {

// The clocks of the activity minutes and their length; tests drive both clocks and shorten the
// minute so that they need not wait for real ones.
struct ActivityTiming {
    // The wall clock: the minutes' ends and the lines' times.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    // The monotonic clock, read with the wall clock: how much time really passed between two
    // readings, so that a step of the wall clock shows.
    std::function<std::chrono::steady_clock::time_point()> steady = [] {
        return std::chrono::steady_clock::now();
    };
    std::chrono::seconds minute{60};
};

// Sums what a measurement counts per clock-aligned minute and appends one line per minute to
// the activity log, the partial first and last minutes included. A line that cannot be
// written is kept and written before the next one; a run of failures prints its first failure,
// at most one reminder an hour (on the monotonic clock) and "Activity log written again" when
// it ends. Owned and used by one thread (the GUI thread in the application).
//
// Each reading of the clocks compares the wall clock with the monotonic one. When the wall
// clock has stepped since the previous reading (set by hand or by the network, or a machine
// that booted with a wrong time), ahead of the monotonic clock by more than STEP_AHEAD or behind
// it by more than STEP_BEHIND, the current minute ends where the monotonic clock says it got
// to and is written with its own end; the minutes go on from the new time. So a step adds no
// line for the minutes it skipped, and no minute holds more than its own time. A change of the
// offset from UTC (summer time) is no step: the wall clock runs on.
class ActivityRecorder {
public:
    // A wall clock that runs ahead by up to this between two readings is not taken for a step
    // (the minutes it skipped are written empty), nor one behind by up to STEP_BEHIND: the time
    // between reading one clock and the other.
    static constexpr std::chrono::minutes STEP_AHEAD{5};
    static constexpr std::chrono::milliseconds STEP_BEHIND{5};

    ActivityRecorder(std::filesystem::path log_file, ActivityTiming timing);

    // A measurement starts now: the current minute opens with zero sums.
    void start();

    // An entry counted now, with the turns and metres it added. Closes (writes and returns)
    // the minutes that have ended first. Ignored when no measurement runs.
    std::vector<ActivityMinute> add_entry(double rotations, double distance_m);

    // The picture has been lost now (a lost connection): from now until picture_back() or the
    // stop, the time goes into no_picture_s of each minute it crosses, split at the minutes'
    // ends. Closes the minutes that have ended first (returned, oldest first). A loss while one
    // is open keeps the earlier start. Ignored when no measurement runs.
    std::vector<ActivityMinute> picture_lost();
    // The picture is back now: the time since picture_lost() is accounted, closing the minutes
    // that have ended first (returned, oldest first). Nothing is added when none was lost.
    std::vector<ActivityMinute> picture_back();

    // Writes every minute that has ended by now and returns them, oldest first.
    std::vector<ActivityMinute> advance();

    // The measurement stops now: writes the minutes that have ended and the partial current
    // one, and returns them, oldest first.
    std::vector<ActivityMinute> stop();

    bool running() const { return running_; }
    // Whether the wall clock has stepped since the start.
    bool wall_stepped() const { return wall_stepped_; }
    // The end of the current minute.
    std::chrono::system_clock::time_point next_minute_end() const { return current_.end; }
    std::chrono::system_clock::time_point now() const { return timing_.now(); }
    std::chrono::steady_clock::time_point steady_now() const { return timing_.steady(); }
    std::chrono::seconds minute_length() const { return timing_.minute; }

private:
    // Both clocks, read one after the other.
    struct Reading {
        std::chrono::system_clock::time_point wall;
        std::chrono::steady_clock::time_point steady;
    };

    Reading _read() const { return {timing_.now(), timing_.steady()}; }
    std::chrono::system_clock::time_point _minute_end_after(
        std::chrono::system_clock::time_point time) const;
    void _write(const std::vector<ActivityMinute>& minutes);
    // Adds the time without a picture from its last accounted moment up to `until` (within
    // the current minute) to the current minute.
    void _account_no_picture(std::chrono::system_clock::time_point until);

    std::filesystem::path log_file_;
    ActivityTiming timing_;
    bool running_ = false;
    bool wall_stepped_ = false;
    // The clocks at the last reading; the current minute holds the time up to last_.wall.
    Reading last_;
    ActivityMinute current_;
    std::optional<std::chrono::system_clock::time_point> no_picture_since_;
    std::vector<std::string> unwritten_;
    FailureEpisode failures_;
};

}  // namespace velkarin
