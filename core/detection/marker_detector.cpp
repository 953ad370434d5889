/*
 * Finds a marker in the middle square of a frame. The region is turned to grey, blurred and
 * thresholded into a black and white image, which then gives two separate answers: whether enough
 * of it is white for a marker to be present, and where the largest valid contour has its centre.
 * Either answer can come without the other. The overload for a whole frame forwards to the one for
 * a part, with the origin at (0, 0).
 */
#include "core/detection/marker_detector.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace velkarin {

namespace {

// (w - s) / 2 rounded down, never below 0.
int region_start(int extent, int s) {
    return std::max(0, (extent - s) / 2);
}

ContourEntry make_entry(std::vector<cv::Point>&& points, int min_blob) {
    ContourEntry e;
    e.points = std::move(points);
    e.area = cv::contourArea(e.points);
    const cv::Moments m = cv::moments(e.points);
    // A contour that encloses no area, such as a single pixel or a straight line, has m00 = 0;
    // skipping the division leaves its centroid at (0, 0).
    if (m.m00 != 0.0) {
        e.cx_c = static_cast<int>(m.m10 / m.m00);
        e.cy_c = static_cast<int>(m.m01 / m.m00);
    }
    e.valid = e.area > min_blob;
    return e;
}

}  // namespace

// A 640x480 frame with a side of 150 gives a 150x150 region at (245, 165). A frame 100 pixels wide
// gives x1 = 0 and a width of 100.
cv::Rect sensor_region(cv::Size frame_size, int sensor_size_px) {
    const int x1 = region_start(frame_size.width, sensor_size_px);
    const int y1 = region_start(frame_size.height, sensor_size_px);
    return {x1, y1, std::min(frame_size.width, x1 + sensor_size_px) - x1,
            std::min(frame_size.height, y1 + sensor_size_px) - y1};
}

DetectionResult detect_marker(const cv::Mat& frame, const FrameSettings& settings) {
    return detect_marker(frame, cv::Point(0, 0), frame.size(), settings);
}

DetectionResult detect_marker(const cv::Mat& part, cv::Point origin, cv::Size full_size,
                              const FrameSettings& settings) {
    const int s = settings.sensor_size_px;
    if (s < 1)
        throw std::invalid_argument("sensor_size_px must be at least 1");
    if (part.empty() || part.type() != CV_8UC3)
        throw std::invalid_argument("detection needs a non-empty 8-bit three-channel frame");
    const cv::Rect sensor = sensor_region(full_size, s);
    // Moves the region into the part's own coordinates: x 245 in a part that starts at x 200
    // becomes column 45.
    const cv::Rect in_part = sensor - origin;
    if ((in_part & cv::Rect(0, 0, part.cols, part.rows)) != in_part)
        throw std::invalid_argument("the part of the frame does not cover the sensor region");

    DetectionResult r;
    r.s_size = s;
    r.min_blob = std::max(0, settings.min_blob_area);
    r.x1 = sensor.x;
    r.y1 = sensor.y;
    r.x2 = sensor.x + sensor.width;
    r.y2 = sensor.y + sensor.height;

    const cv::Mat region = part(in_part);
    cv::Mat grey;
    cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    cv::Mat blurred;
    // grey is an image of its own, so the blur at its edges cannot pick up frame pixels from
    // outside the region.
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    const int type =
        settings.detect_mode == "reflective" ? cv::THRESH_BINARY : cv::THRESH_BINARY_INV;
    // The comparison is strict: with a threshold of 200, a value of 201 turns white and 200 black,
    // or the reverse in the inverted mode.
    cv::threshold(blurred, r.binary, settings.threshold, 255, type);

    const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
    if (settings.use_dilation)
        cv::dilate(r.binary, r.binary, kernel, cv::Point(-1, -1), 2);

    cv::Mat opened;
    // Opening removes white specks too small to hold the 3x3 kernel. It serves the ratio only; the
    // contours come from the unopened image.
    cv::morphologyEx(r.binary, opened, cv::MORPH_OPEN, kernel);
    const int white = cv::countNonZero(opened);
    const int area = (r.x2 - r.x1) * (r.y2 - r.y1);
    r.area_ratio = area > 0 ? static_cast<double>(white) / area : 0.0;
    r.min_ratio = settings.min_area_ratio / 100.0;
    // At 150x150 pixels and 5 percent, 1125 white pixels are not enough and 1126 are.
    r.area_detected = r.area_ratio > r.min_ratio;

    std::vector<std::vector<cv::Point>> found;
    cv::findContours(r.binary, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    r.contours.reserve(found.size());
    int largest = -1;
    for (auto& points : found) {
        r.contours.push_back(make_entry(std::move(points), r.min_blob));
        const ContourEntry& e = r.contours.back();
        if (e.valid && (largest < 0 || e.area > r.contours[largest].area))
            largest = static_cast<int>(r.contours.size()) - 1;
    }
    // m00 equals the area, so a valid contour (area > min_blob >= 0) always has a centroid.
    if (largest >= 0 && r.contours[largest].area != 0.0) {
        const ContourEntry& e = r.contours[largest];
        r.center = cv::Point(e.cx_c + r.x1, e.cy_c + r.y1);
        r.detected = true;
    }
    return r;
}

}  // namespace velkarin
