/*
 * Feeds one measurement's events to the recorder and the speed figures, and gathers the night's
 * totals from the minutes the recorder closes. Each batch of closed minutes passes through
 * _take(), and stop() turns the totals into the summary line.
 */
#include "core/activity/activity_tracker.h"

#include <algorithm>

namespace velkarin {

ActivityTracker::ActivityTracker(std::filesystem::path log_file, ActivityTiming timing)
    : recorder_(std::move(log_file), std::move(timing)) {}

void ActivityTracker::start(double now) {
    // A measurement still running is closed first, so its last minutes are handed on; its summary
    // is dropped.
    if (recorder_.running())
        stop();
    recorder_.start();
    speed_.start(now);
    night_ = NightFigures{};
    night_.start = recorder_.now();
    night_.minute = recorder_.minute_length();
    started_ = recorder_.steady_now();
}

void ActivityTracker::add_entry(double time, double rotations, double distance_m) {
    if (!recorder_.running())
        return;
    _take(recorder_.add_entry(rotations, distance_m));
    speed_.add_entry(time, distance_m);
    // Kept as a maximum of its own, so a lower speed_ figure after reset() cannot reduce it.
    night_.best_kmh = std::max(night_.best_kmh, speed_.best_kmh());
}

void ActivityTracker::reset() {
    speed_.reset();
}

void ActivityTracker::picture_lost() {
    _take(recorder_.picture_lost());
}

void ActivityTracker::picture_back() {
    _take(recorder_.picture_back());
}

void ActivityTracker::tick() {
    _take(recorder_.advance());
}

std::string ActivityTracker::stop() {
    if (!recorder_.running())
        return {};
    _take(recorder_.stop());
    night_.end = recorder_.now();
    // After a step the wall-clock start and end no longer span the real time, so the monotonic
    // length is given.
    if (recorder_.wall_stepped())
        night_.measured = recorder_.steady_now() - started_;
    return night_summary_line(night_);
}

std::chrono::milliseconds ActivityTracker::until_next_minute() const {
    if (!recorder_.running())
        return recorder_.minute_length();
    // Rounded up: 1.4 ms left gives 2, since a wait of 1 would end before the minute does.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(recorder_.next_minute_end() - recorder_.now());
    return std::max(left, std::chrono::milliseconds::zero());
}

void ActivityTracker::_take(const std::vector<ActivityMinute>& closed) {
    for (const ActivityMinute& minute : closed)
        night_.add(minute);
    if (on_minutes_ && !closed.empty())
        on_minutes_(closed);
}

}  // namespace velkarin
