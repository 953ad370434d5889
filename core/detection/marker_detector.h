#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "core/detection/frame_settings.h"
#include "core/detection/marker_sighting.h"

namespace velkarin {

// One outer contour of the binarised sensor region. Points and centroid are in region
// coordinates (origin at the region's top-left pixel).
struct ContourEntry {
    std::vector<cv::Point> points;
    double area = 0.0;  // cv::contourArea of the points
    int cx_c = 0;       // centroid from the moments, truncated; (0, 0) when m00 is 0
    int cy_c = 0;
    bool valid = false;  // area > min_blob
};

// What detection hands to counting and annotation for one frame. Owns its images: `binary`
// never shares memory with the frame.
struct DetectionResult {
    int x1 = 0;  // region's top-left pixel, inclusive
    int y1 = 0;
    int x2 = 0;  // region's right and bottom bounds, exclusive
    int y2 = 0;
    int s_size = 0;    // nominal side used for this frame
    int min_blob = 0;  // min_blob_area used for this frame (never negative)
    double min_ratio = 0.0;
    cv::Mat binary;  // CV_8UC1, region-sized, after the optional dilation, before the opening
    double area_ratio = 0.0;
    bool area_detected = false;          // a marker is present in this frame
    std::vector<ContourEntry> contours;  // in cv::findContours order
    bool detected = false;               // center is known
    std::optional<cv::Point> center;     // frame coordinates

    // What the counting needs of this frame. Pure.
    MarkerSighting sighting() const {
        MarkerSighting s{area_detected, std::nullopt, s_size};
        if (center)
            s.center = PixelPoint{center->x, center->y};
        return s;
    }
};

// The sensor region of a frame of `frame_size`: the square of side `sensor_size_px` (at least
// 1) in its middle, starting at (extent - side) / 2 rounded down (never below 0) and cut at the
// frame's edges. Pure; any thread.
cv::Rect sensor_region(cv::Size frame_size, int sensor_size_px);

// Detects a marker in the sensor region of one frame. The frame must be CV_8UC3 with at least
// one pixel, and settings.sensor_size_px at least 1 (std::invalid_argument otherwise); a
// negative min_blob_area counts as 0. Reads the frame only; keeps nothing between calls.
DetectionResult detect_marker(const cv::Mat& frame, const FrameSettings& settings);

// The same for a part of a frame of `full_size`, whose top-left pixel lies at `origin` in the
// frame: the part must cover the frame's sensor region (std::invalid_argument otherwise).
// Detection reads the region's pixels only, so the result is the whole frame's, in frame
// coordinates.
DetectionResult detect_marker(const cv::Mat& part, cv::Point origin, cv::Size full_size,
                              const FrameSettings& settings);

}  // namespace velkarin
