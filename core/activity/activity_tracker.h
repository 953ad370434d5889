#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/activity/activity_recorder.h"
#include "core/activity/night_summary.h"
#include "core/activity/speed_meter.h"

namespace velkarin {

// A measurement's activity, fed by the wheel with every counted entry: the activity
// log's minutes, the speed figures and the night summary. Entry times and `now` arguments are
// seconds on the counting clock; the minutes follow the wall clock of `timing`, its steps
// seen against the monotonic clock of `timing` (see ActivityRecorder). Owned and used by the
// GUI thread.
class ActivityTracker {
public:
    ActivityTracker(std::filesystem::path log_file, ActivityTiming timing = {});
    // Who to tell of the minutes that close (oldest first), as they are handed to the log;
    // called within the calls below.
    using MinutesListener = std::function<void(const std::vector<ActivityMinute>& minutes)>;
    void set_minutes_listener(MinutesListener listener) { on_minutes_ = std::move(listener); }

    // The start button: a new measurement, its minutes and speed figures from zero.
    void start(double now);
    // An entry counted at `time`, with the turns and metres it added. Ignored when no
    // measurement runs.
    void add_entry(double time, double rotations, double distance_m);
    // The reset button: the speed figures from zero. The log and the summary keep what was
    // counted.
    void reset();
    // The picture has been lost now, or is back now: the time between goes into the log's
    // no_picture_s, split over the minutes it crosses (see ActivityRecorder). Ignored when no
    // measurement runs.
    void picture_lost();
    void picture_back();
    // Closes the minutes that have ended; call it at least once a minute while measuring.
    void tick();
    // The stop button: writes the last minutes and returns the night summary line. Returns an
    // empty text when no measurement runs.
    std::string stop();

    bool running() const { return recorder_.running(); }
    // Time until the current minute ends (0 when it has ended); a full minute when not running.
    std::chrono::milliseconds until_next_minute() const;
    // The speed card's figures (see SpeedMeter): the current one 0 when no measurement runs,
    // the best kept from the stop until the next start or reset. The summary's best is the
    // same figure's over the whole measurement, resets included.
    double current_kmh(double now) { return running() ? speed_.current_kmh(now) : 0.0; }
    double best_kmh() const { return speed_.best_kmh(); }

private:
    void _take(const std::vector<ActivityMinute>& closed);

    ActivityRecorder recorder_;
    SpeedMeter speed_;
    NightFigures night_;
    std::chrono::steady_clock::time_point started_;  // on the monotonic clock of `timing`
    MinutesListener on_minutes_;
};

}  // namespace velkarin
