/*
 * Splits a running measurement into clock-aligned minutes and sends each finished one to the log.
 * Entries, picture changes and the stop all go through advance(), which reads both clocks, closes
 * the minutes that have ended and leaves the reading in last_; only then does the event add its
 * share to current_. Lines the log did not take stay in unwritten_ and go first in the next write,
 * even across a stop and a new start().
 */
#include "core/activity/activity_recorder.h"

#include "core/common/console.h"

namespace velkarin {

using std::chrono::system_clock;

// failures_ takes its clock from timing_, as the parameter has been moved from; timing_ must stay
// declared ahead of it.
ActivityRecorder::ActivityRecorder(std::filesystem::path log_file, ActivityTiming timing)
    : log_file_(std::move(log_file)), timing_(std::move(timing)), failures_(timing_.steady) {}

system_clock::time_point ActivityRecorder::_minute_end_after(system_clock::time_point time) const {
    // Minutes are aligned to the epoch, and so to the local clock's minutes: every offset from
    // UTC in use is a whole number of minutes.
    const auto minute = std::chrono::duration_cast<system_clock::duration>(timing_.minute);
    const auto since_epoch = time.time_since_epoch();
    auto start = since_epoch - since_epoch % minute;
    // % rounds towards zero, so times before the epoch need a step down: with 60 s minutes, -20 s
    // gives start 0, then -60 s, and the end is 0. A time exactly on a boundary gets the next one
    // as its end.
    if (since_epoch % minute < system_clock::duration::zero())
        start -= minute;
    return system_clock::time_point(start + minute);
}

void ActivityRecorder::start() {
    running_ = true;
    wall_stepped_ = false;
    no_picture_since_.reset();
    last_ = _read();
    current_ = ActivityMinute{};
    current_.end = _minute_end_after(last_.wall);
}

std::vector<ActivityMinute> ActivityRecorder::add_entry(double rotations, double distance_m) {
    std::vector<ActivityMinute> closed = advance();
    if (running_) {
        current_.entries += 1;
        current_.rotations += rotations;
        current_.distance_m += distance_m;
    }
    return closed;
}

std::vector<ActivityMinute> ActivityRecorder::picture_lost() {
    std::vector<ActivityMinute> closed = advance();
    if (running_ && !no_picture_since_)
        no_picture_since_ = last_.wall;
    return closed;
}

std::vector<ActivityMinute> ActivityRecorder::picture_back() {
    std::vector<ActivityMinute> closed = advance();
    if (running_ && no_picture_since_)
        _account_no_picture(last_.wall);
    no_picture_since_.reset();
    return closed;
}

void ActivityRecorder::_account_no_picture(system_clock::time_point until) {
    if (!no_picture_since_ || until <= *no_picture_since_)
        return;
    current_.no_picture_s += std::chrono::duration<double>(until - *no_picture_since_).count();
    // Moving the start on keeps time from being counted twice. A loss from 07:16:40 to 07:18:10
    // gives 20 s, 60 s and 10 s to three minutes.
    no_picture_since_ = until;
}

std::vector<ActivityMinute> ActivityRecorder::advance() {
    std::vector<ActivityMinute> closed;
    if (!running_)
        return closed;
    const Reading reading = _read();
    // Where the wall clock is when it ran with the monotonic clock since the last reading.
    const system_clock::time_point reached =
        last_.wall +
        std::chrono::duration_cast<system_clock::duration>(reading.steady - last_.steady);
    const system_clock::duration ahead = reading.wall - reached;
    // Last reading 07:16:10, 30 s on the monotonic clock, wall clock now 09:00:00: `reached` is
    // 07:16:40, so this is a step. The minute ending 07:17:00 is closed and the next ends
    // 09:01:00.
    const bool stepped = ahead > STEP_AHEAD || ahead < -STEP_BEHIND;
    const system_clock::time_point until = stepped ? reached : reading.wall;
    while (current_.end <= until) {
        _account_no_picture(current_.end);
        closed.push_back(current_);
        const system_clock::time_point next_end = current_.end + timing_.minute;
        current_ = ActivityMinute{};
        current_.end = next_end;
    }
    if (stepped) {
        _account_no_picture(reached);
        closed.push_back(current_);
        current_ = ActivityMinute{};
        current_.end = _minute_end_after(reading.wall);
        // An open loss starts afresh at the new time, or a jump ahead would itself count as time
        // without a picture.
        if (no_picture_since_)
            no_picture_since_ = reading.wall;
        wall_stepped_ = true;
    }
    last_ = reading;
    // Called even when nothing closed, so that lines left over from a failure are tried again.
    _write(closed);
    return closed;
}

std::vector<ActivityMinute> ActivityRecorder::stop() {
    std::vector<ActivityMinute> closed = advance();
    if (!running_)
        return closed;
    running_ = false;
    _account_no_picture(last_.wall);
    no_picture_since_.reset();
    closed.push_back(current_);
    // advance() has already passed on the earlier minutes; handing over `closed` would write them
    // twice.
    _write({current_});
    return closed;
}

void ActivityRecorder::_write(const std::vector<ActivityMinute>& minutes) {
    for (const ActivityMinute& minute : minutes)
        unwritten_.push_back(activity_line_text(minute));
    if (unwritten_.empty())
        return;
    std::string error;
    std::size_t written = 0;
    const bool all_written = append_activity_lines(log_file_, unwritten_, written, error);
    // What reached the file is never written again, even when a later line did not.
    unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(written));
    if (all_written) {
        if (failures_.succeeded())
            console_line("Activity log written again");
        return;
    }
    if (failures_.failed())
        console_line("Activity log error: " + error);
}

}  // namespace velkarin
