#pragma once

#include <functional>
#include <optional>

#include "core/detection/frame_settings.h"
#include "core/detection/marker_sighting.h"

namespace velkarin {

// The counting fields. Times are seconds from the caller's clock, which never reads 0: the
// value 0 marks a stuck timer that is not running and "no count yet".
struct CountingFields {
    double measurement_start_time = 0.0;
    // The 2.0 s warm-up runs from here: the start of the measurement, or its resumption after
    // the picture came back from an outage.
    double warmup_start_time = 0.0;
    bool wait_for_clear = false;
    bool is_marker_in_roi = false;
    std::optional<PixelPoint> last_center;  // frame coordinates
    double stuck_start_time = 0.0;
    double last_count_time = 0.0;
    int sensor_count = 0;
    double total_rotations = 0.0;
    double total_distance_m = 0.0;
    double unsaved_rotations = 0.0;
    double unsaved_distance_m = 0.0;
};

// What the counting step decided for one frame; read by the annotation stage.
struct CountingOutcome {
    bool held = false;            // waiting for a clear region with a marker present
    bool stuck_warning = false;   // the region has stayed occupied for more than 1.0 s
    bool jump_rearm = false;      // the centre jumped: taken as a new marker entering
    bool is_warmup = false;       // within 2.0 s of the start (not set on held frames)
    bool is_in_cooldown = false;  // within min_interval_ms of the last count, before this frame's
};

// One counted entry: the frame's time and the turns and metres it added.
struct CountedEntry {
    double time = 0.0;
    double rotations = 0.0;
    double distance_m = 0.0;
};

// The counting state machine. Owned and stepped by one thread (the GUI thread in the
// application); start, reset and step must not overlap.
class RotationCounter {
public:
    // `on_count` runs after every counted entry, once every field has taken it in, with what
    // the entry added (the wheel publishes its snapshot there and logs the entry's activity);
    // it may be empty.
    using OnCount = std::function<void(const CountedEntry&)>;
    explicit RotationCounter(OnCount on_count = {});

    const CountingFields& fields() const { return fields_; }

    // A measurement starts at `now`: the machine waits for a clear region; the totals, the
    // unsaved gains and last_count_time stay.
    void start_measurement(double now);

    // The picture of a running measurement came back at `now` after an outage: the machine
    // waits for a clear region and the warm-up again, as at a start; the start time, the totals
    // and the unsaved gains stay.
    void resume_measurement(double now);

    // Clears the totals, the unsaved gains, the flag, last_center and last_count_time; leaves
    // wait_for_clear, the stuck timer and the start time.
    void reset_stats();

    // The unsaved gains went into the history: both back to 0.
    void clear_unsaved();

    // One frame while measuring, at time `now` (seconds, never 0), with what its detection saw.
    CountingOutcome step(const MarkerSighting& sighting, const FrameSettings& settings, double now);

private:
    void count_entry(const FrameSettings& settings, double current_time);

    CountingFields fields_;
    OnCount on_count_;
};

}  // namespace velkarin
