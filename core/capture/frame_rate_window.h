#pragma once

#include <optional>

namespace velkarin {

// Measures the rate of stored frames over windows of at least 1.0 s. A window closes at the first
// frame counted at least 1.0 s after it began; that frame counts in the window it closes.
// Used by one thread only.
class FrameRateWindow {
public:
    // Begins the first window at `now_s` (seconds on any steady clock).
    void begin(double now_s);

    // Counts one frame stored at `now_s`. Returns the rate of the window this frame closes
    // (frames divided by the seconds passed), or nothing when the window goes on.
    std::optional<double> count_frame(double now_s);

private:
    int _fps_counter = 0;
    double _fps_timer = 0.0;
};

}  // namespace velkarin
