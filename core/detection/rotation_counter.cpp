/*
 * Counts markers entering the sensor region and turns each entry into rotations and metres. step
 * runs once per measured frame and compares what the detection saw with is_marker_in_roi, the
 * state the previous frame left, so a marker that stays in place is counted once at most. Waiting
 * for a clear region, the warm-up and the cooldown each keep an entry from being counted. A large
 * jump of the centre clears the flag, which lets a second marker count without an empty frame in
 * between.
 */
#include "core/detection/rotation_counter.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace velkarin {

namespace {

constexpr double WARMUP_S = 2.0;
constexpr double STUCK_S = 1.0;

}  // namespace

RotationCounter::RotationCounter(OnCount on_count) : on_count_(std::move(on_count)) {}

void RotationCounter::start_measurement(double now) {
    fields_.measurement_start_time = now;
    resume_measurement(now);
}

void RotationCounter::resume_measurement(double now) {
    fields_.warmup_start_time = now;
    fields_.last_center.reset();
    fields_.is_marker_in_roi = false;
    fields_.wait_for_clear = true;
    fields_.stuck_start_time = 0.0;
}

void RotationCounter::reset_stats() {
    fields_.total_rotations = 0.0;
    fields_.total_distance_m = 0.0;
    fields_.sensor_count = 0;
    fields_.is_marker_in_roi = false;
    fields_.last_center.reset();
    fields_.last_count_time = 0.0;
    clear_unsaved();
}

void RotationCounter::clear_unsaved() {
    fields_.unsaved_rotations = 0.0;
    fields_.unsaved_distance_m = 0.0;
}

CountingOutcome RotationCounter::step(const MarkerSighting& sighting, const FrameSettings& settings,
                                      double now) {
    CountingOutcome out;
    CountingFields& f = fields_;

    // The stuck timer looks at the flag as the previous frame left it.
    if (f.is_marker_in_roi) {
        if (f.stuck_start_time == 0.0)
            f.stuck_start_time = now;
        else if (now - f.stuck_start_time > STUCK_S)
            out.stuck_warning = true;
    } else {
        f.stuck_start_time = 0.0;
    }

    if (f.wait_for_clear) {
        if (sighting.area_detected) {
            // The flag is set on held frames too, which keeps the stuck timer running while the
            // region stays occupied.
            f.is_marker_in_roi = true;
            out.held = true;
            return out;
        }
        f.wait_for_clear = false;
        f.is_marker_in_roi = false;
    }

    const double current_time = now;
    out.is_warmup = current_time - f.warmup_start_time < WARMUP_S;
    const double min_interval = settings.min_interval_ms / 1000.0;
    out.is_in_cooldown = current_time - f.last_count_time < min_interval;

    if (sighting.center && f.is_marker_in_roi && f.last_center) {
        const double dx = sighting.center->x - f.last_center->x;
        const double dy = sighting.center->y - f.last_center->y;
        // Half the region's side: with 150 the limit is 75 pixels, so a move of 60 across and 50
        // down (about 78) re-arms the counter. The distance is measured from the last known
        // centre.
        const double jump_threshold = sighting.s_size * 0.5;
        if (std::sqrt(dx * dx + dy * dy) > jump_threshold && !out.is_in_cooldown) {
            f.is_marker_in_roi = false;
            out.jump_rearm = true;
        }
    }

    if (sighting.area_detected) {
        if (!f.is_marker_in_roi) {
            // An entry during warm-up or cooldown is dropped, not postponed: the flag is set below
            // either way, so the same marker does not count once the time is over.
            if (!out.is_warmup && !out.is_in_cooldown)
                count_entry(settings, current_time);
            f.is_marker_in_roi = true;
        }
        if (sighting.center)
            f.last_center = sighting.center;
    } else {
        f.is_marker_in_roi = false;
        f.last_center.reset();
    }
    return out;
}

void RotationCounter::count_entry(const FrameSettings& settings, double current_time) {
    fields_.sensor_count += 1;
    const int m = settings.marker_count < 1 ? 1 : settings.marker_count;
    const double rot_inc = 1.0 / m;
    // With a 40 cm wheel and 2 markers, one entry adds 0.5 rotations and about 0.628 m.
    const double dist_inc = settings.wheel_diameter_cm * std::numbers::pi / 100.0 / m;
    fields_.total_rotations += rot_inc;
    fields_.total_distance_m += dist_inc;
    fields_.last_count_time = current_time;
    fields_.unsaved_rotations += rot_inc;
    fields_.unsaved_distance_m += dist_inc;
    // Called after the totals and unsaved gains have grown, so a callback that reads them sees
    // this entry included.
    if (on_count_)
        on_count_({current_time, rot_inc, dist_inc});
}

}  // namespace velkarin
