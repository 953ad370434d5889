/*
 * Counts frames and divides by the time that really passed once a window closes.
 */
#include "core/capture/frame_rate_window.h"

namespace velkarin {

void FrameRateWindow::begin(double now_s) {
    _fps_counter = 0;
    _fps_timer = now_s;
}

std::optional<double> FrameRateWindow::count_frame(double now_s) {
    ++_fps_counter;
    const double passed = now_s - _fps_timer;
    if (passed < 1.0)
        return std::nullopt;
    // 30 frames in 1.2 s give 25.0, not 30.
    const double rate = static_cast<double>(_fps_counter) / passed;
    _fps_counter = 0;
    _fps_timer = now_s;
    return rate;
}

}  // namespace velkarin
