#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "core/detection/frame_settings.h"
#include "core/detection/marker_detector.h"
#include "core/detection/rotation_counter.h"

namespace velkarin {

// The test view: a new region-sized BGR image of `binary` with the minimum-area square, the
// "MinArea" and ratio texts and every contour drawn on it. Depends on the detection alone.
cv::Mat build_test_view(const DetectionResult& detection);

// The annotation stage. With settings.test_mode on it returns the test view and leaves the
// frame untouched; otherwise it draws the normal view's overlays onto `frame` in place and
// returns it (sharing its pixels). `outcome` is present exactly when measuring. `frame` may be
// the whole picture, of `picture` pixels, scaled (empty `picture`: `frame` is the whole
// picture): the overlays are then drawn at the places and sizes scaled with it, every line at
// least 1 pixel wide. `frame` is BGR, or 32-bit pixels whose alpha the overlays keep opaque.
cv::Mat annotate_frame(cv::Mat& frame, double fps, const DetectionResult& detection,
                       const std::optional<CountingOutcome>& outcome, bool is_processing,
                       const FrameSettings& settings, cv::Size picture = {});

}  // namespace velkarin
