#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "tools/speed_profile.h"

namespace velkarin::wheelgen {

// A wheel seen face-on by a fixed camera, with its markers, lighting and sensor.
struct SceneOptions {
    int width = 640;
    int height = 480;
    double fps = 30.0;
    cv::Point2d center{320.0, 460.0};  // wheel centre in frame pixels
    double radius = 240.0;             // wheel radius
    double marker_radius = 220.0;      // distance of the markers' centres from the wheel centre
    int markers = 1;                   // 1 to 4, evenly spaced
    bool tape = false;                 // black tape on a lighter wheel, else bright stickers
    double marker_length = 50.0;       // along the rim
    double marker_width = 50.0;        // across the rim
    double start_turns = 0.0;          // marker 0's angle at t = 0; 0 is centred on the region
    int sensor_size = 150;             // side of the sensor region, for the ground truth
    double noise = 0.0;                // sensor noise, standard deviation in grey levels
    double blur = 0.0;                 // exposure as a share of the frame interval (motion blur)
    double flicker = 0.0;              // per-frame brightness gain drawn from [1 - f, 1 + f]
    std::uint64_t seed = 1;
};

// Renders frames and the ground truth. Deterministic: the same options, profile and seed give
// the same frames. Angle 0 of marker 0 points from the wheel centre at the middle of the frame
// (the sensor region's centre).
//
// Cheap per frame: the wheel without its markers is drawn once, each frame redraws only the
// pixels the markers cover during the exposure, and the sensor noise is a window at a random
// place in a bank of noise drawn once.
class WheelScene {
public:
    WheelScene(const SceneOptions& options, SpeedProfile profile);

    // Frame `index`, taken at index / fps; the exposure ends at that time. Frames must be asked
    // for in order, since the noise and flicker draw from one random sequence.
    cv::Mat render(int index);

    // Times of every marker entry into the sensor region within [0, duration): the moment a
    // marker's centre comes inside the square of `sensor_size` pixels placed as the
    // application places it. A marker inside at t = 0 has not entered.
    struct Entry {
        double time_s;
        int marker;
    };
    std::vector<Entry> entries(double duration) const;

private:
    using Corners = std::array<cv::Point2d, 4>;

    cv::Point2d marker_position(int marker, double t) const;
    Corners marker_corners(int marker, double t) const;
    // The frame's pixels that the markers cover at any of `times`, as disjoint rectangles.
    std::vector<cv::Rect> marker_regions(const std::vector<double>& times) const;
    // Draws every marker at time t into `canvas`, the part of the frame starting at `origin`.
    void draw_markers(cv::Mat& canvas, cv::Point origin, double t) const;

    SceneOptions options_;
    SpeedProfile profile_;
    cv::Point2d up_;  // unit vector from the wheel centre towards angle 0
    cv::Rect2d sensor_;
    cv::RNG rng_;
    cv::Mat background_;  // the wheel without its markers
    cv::Mat noise_;       // Gaussian noise (16-bit), larger than a frame's channels
};

}  // namespace velkarin::wheelgen
