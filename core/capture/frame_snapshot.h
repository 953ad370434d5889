#pragma once

#include <opencv2/core/mat.hpp>

namespace velkarin {

// A capture worker's newest frame, taken together with its id and rate.
// Before the first frame: an empty image, id -1 and rate 0.0.
struct FrameSnapshot {
    cv::Mat frame;  // shared with the worker: read only
    long long frame_id = -1;
    double fps = 0.0;
};

}  // namespace velkarin
