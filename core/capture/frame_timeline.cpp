/*
 * Turns source timestamps into steady-clock times and mends zero positions at a file's end. Each
 * call compares with values saved by the one before, so frames must be passed once each, in order.
 */
#include "core/capture/frame_timeline.h"

#include <algorithm>
#include <cmath>

namespace velkarin {

double FrameTimeline::time_of(double position_ms, double arrival_s) {
    const bool increasing =
        std::isfinite(position_ms) && last_position_ms_ && position_ms > *last_position_ms_;
    double time = arrival_s;
    last_from_stream_ = false;
    if (increasing && anchor_position_ms_) {
        // With an anchor of 1000 ms at 50.0 s, position 1040 gives 50.04 s.
        const double stream_time = anchor_time_s_ + (position_ms - *anchor_position_ms_) / 1000.0;
        if (std::abs(stream_time - arrival_s) <= MAX_DRIFT_S) {
            time = stream_time;
            last_from_stream_ = true;
        }
    }
    // Applies to stream times too, which leave the anchor where it was.
    if (last_time_s_)
        time = std::max(time, *last_time_s_ + MIN_STEP_S);
    if (!last_from_stream_) {
        // Anchored anew: a later timestamp counts from this frame.
        anchor_time_s_ = time;
        if (std::isfinite(position_ms)) {
            anchor_position_ms_ = position_ms;
        } else {
            anchor_position_ms_.reset();
        }
    }
    last_position_ms_ = std::isfinite(position_ms) ? std::optional(position_ms) : std::nullopt;
    last_time_s_ = time;
    return time;
}

double FilePositions::position_of(double reported_ms) {
    double position = reported_ms;
    // After 80 and 120, a 0 becomes 160 and a second 0 becomes 200, because the mended value is
    // stored as the last.
    if (reported_ms == 0.0 && last_ms_ && *last_ms_ > 0.0 && step_ms_ > 0.0)
        position = *last_ms_ + step_ms_;
    if (last_ms_ && position > *last_ms_)
        step_ms_ = position - *last_ms_;
    last_ms_ = position;
    return position;
}

}  // namespace velkarin
