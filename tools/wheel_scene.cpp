/*
 * Draws the frames of a wheel with moving markers and works out when the markers enter the sensor
 * square. The constructor prepares what stays the same: the wheel without markers, the square and
 * the noise bank. render() copies that wheel, redraws the marker regions averaged over the
 * exposure, then applies gain and noise. Both render() and entries() rest on marker_position(), so
 * picture and ground truth follow the same motion. render() advances the shared random generator,
 * while entries() leaves it alone.
 */
#include "wheel_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace velkarin::wheelgen {

namespace {

constexpr int SUBPIXEL_BITS = 4;
constexpr double SUBPIXEL = 1 << SUBPIXEL_BITS;
constexpr int MAX_BLUR_SAMPLES = 32;
// Step density of the search in entries(): at 30 fps it checks 1920 positions per second.
constexpr int TRUTH_STEPS_PER_FRAME = 64;
// How far the noise window moves within the bank: (NOISE_SHIFT + 1)^2 different windows.
constexpr int NOISE_SHIFT = 64;
// Pixels around a marker's outline that anti-aliasing may touch.
constexpr int EDGE_MARGIN = 2;

cv::Point fixed_point(cv::Point2d p) {
    return {static_cast<int>(std::lround(p.x * SUBPIXEL)),
            static_cast<int>(std::lround(p.y * SUBPIXEL))};
}

struct Palette {
    cv::Scalar background, wheel, rim, hub, marker;
};

Palette palette(bool tape) {
    if (tape)  // black tape on a light wheel in a light room
        return {{165, 175, 170}, {205, 215, 220}, {185, 190, 195}, {150, 150, 150}, {25, 22, 20}};
    return {{35, 40, 45}, {80, 85, 95}, {60, 65, 70}, {110, 110, 110}, {245, 250, 250}};
}

}  // namespace

WheelScene::WheelScene(const SceneOptions& options, SpeedProfile profile)
    : options_(options), profile_(std::move(profile)), rng_(options.seed) {
    const cv::Point2d middle(options.width / 2.0, options.height / 2.0);
    const cv::Point2d d = middle - options.center;
    const double n = std::hypot(d.x, d.y);
    // With the wheel centre exactly in the middle of the frame there is no direction to take, so
    // angle 0 points straight up.
    up_ = n > 0.0 ? cv::Point2d(d.x / n, d.y / n) : cv::Point2d(0.0, -1.0);
    const int s = options.sensor_size;
    const int x1 = std::max(0, (options.width - s) / 2);
    const int y1 = std::max(0, (options.height - s) / 2);
    // Clipped to the frame. A 640x480 frame with a sensor size of 150 gives x from 245 to 395 and
    // y from 165 to 315.
    sensor_ = cv::Rect2d(x1, y1, std::min(options.width, x1 + s) - x1,
                         std::min(options.height, y1 + s) - y1);

    const Palette p = palette(options_.tape);
    background_ = cv::Mat(options_.height, options_.width, CV_8UC3, p.background);
    const cv::Point c = fixed_point(options_.center);
    const auto r = [](double v) { return static_cast<int>(std::lround(v * SUBPIXEL)); };
    cv::circle(background_, c, r(options_.radius), p.wheel, -1, cv::LINE_AA, SUBPIXEL_BITS);
    // The line is 8 pixels thick and centred 4 inside the edge, so the rim ends where the wheel
    // does.
    cv::circle(background_, c, r(options_.radius - 4.0), p.rim, 8, cv::LINE_AA, SUBPIXEL_BITS);
    cv::circle(background_, c, r(options_.radius * 0.12), p.hub, -1, cv::LINE_AA, SUBPIXEL_BITS);

    if (options_.noise > 0.0) {
        // One signed value per colour channel, hence width * 3 columns in a single-channel matrix.
        // The extra NOISE_SHIFT rows and columns keep a window at the largest offset inside the
        // bank.
        noise_ = cv::Mat(options_.height + NOISE_SHIFT, options_.width * 3 + NOISE_SHIFT, CV_16SC1);
        rng_.fill(noise_, cv::RNG::NORMAL, 0.0, options_.noise);
    }
}

cv::Point2d WheelScene::marker_position(int marker, double t) const {
    const double turns = options_.start_turns + profile_.turns_at(t) +
                         static_cast<double>(marker) / options_.markers;
    const double a = 2.0 * std::numbers::pi * turns;
    // Rotation in image coordinates (y down): a positive angle turns clockwise on screen.
    const cv::Point2d dir(up_.x * std::cos(a) - up_.y * std::sin(a),
                          up_.x * std::sin(a) + up_.y * std::cos(a));
    return options_.center + options_.marker_radius * dir;
}

WheelScene::Corners WheelScene::marker_corners(int marker, double t) const {
    const cv::Point2d m = marker_position(marker, t);
    cv::Point2d radial = m - options_.center;
    const double n = std::hypot(radial.x, radial.y);
    // A marker at the wheel centre has no radial direction of its own; up_ avoids a division by
    // zero.
    radial = n > 0.0 ? radial / n : up_;
    const cv::Point2d along(-radial.y, radial.x);
    const cv::Point2d hl = along * (options_.marker_length / 2.0);
    const cv::Point2d hw = radial * (options_.marker_width / 2.0);
    // The corners go round the outline in order, as fillConvexPoly() needs; another order would
    // make the shape cross itself.
    return {m - hl - hw, m + hl - hw, m + hl + hw, m - hl + hw};
}

std::vector<cv::Rect> WheelScene::marker_regions(const std::vector<double>& times) const {
    const cv::Rect frame(0, 0, options_.width, options_.height);
    std::vector<cv::Rect> regions;
    for (int k = 0; k < options_.markers; ++k) {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const double t : times) {
            for (const cv::Point2d& p : marker_corners(k, t)) {
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
        }
        // Clamped before the conversion, so that a marker far outside the frame stays sound.
        const auto pixel = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
        const cv::Point tl(pixel(std::floor(x0)) - EDGE_MARGIN,
                           pixel(std::floor(y0)) - EDGE_MARGIN);
        // The extra 1 is there because the bottom right corner of a cv::Rect is exclusive.
        const cv::Point br(pixel(std::ceil(x1)) + EDGE_MARGIN + 1,
                           pixel(std::ceil(y1)) + EDGE_MARGIN + 1);
        const cv::Rect region = cv::Rect(tl, br) & frame;
        if (!region.empty())
            regions.push_back(region);
    }
    // Overlapping regions are joined, so that no pixel is rendered twice.
    for (bool joined = true; joined;) {
        // Each join starts the search again, because the grown rectangle may now overlap one that
        // was already compared. Every join removes a rectangle, so the loop ends.
        joined = false;
        for (std::size_t i = 0; i < regions.size() && !joined; ++i) {
            for (std::size_t j = i + 1; j < regions.size() && !joined; ++j) {
                if (!(regions[i] & regions[j]).empty()) {
                    regions[i] |= regions[j];
                    regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                    joined = true;
                }
            }
        }
    }
    return regions;
}

void WheelScene::draw_markers(cv::Mat& canvas, cv::Point origin, double t) const {
    const cv::Scalar colour = palette(options_.tape).marker;
    // The origin is subtracted in sixteenths after rounding, so a marker gets the same subpixel
    // position whatever region it is drawn into.
    const cv::Point shift = origin * static_cast<int>(SUBPIXEL);
    for (int k = 0; k < options_.markers; ++k) {
        const Corners c = marker_corners(k, t);
        const cv::Point corners[4] = {fixed_point(c[0]) - shift, fixed_point(c[1]) - shift,
                                      fixed_point(c[2]) - shift, fixed_point(c[3]) - shift};
        cv::fillConvexPoly(canvas, corners, 4, colour, cv::LINE_AA, SUBPIXEL_BITS);
    }
}

cv::Mat WheelScene::render(int index) {
    const double t = index / options_.fps;
    const double exposure = std::clamp(options_.blur, 0.0, 1.0) / options_.fps;
    int samples = 1;
    if (exposure > 0.0) {
        // Enough samples that the fastest marker moves about a pixel between two of them.
        const double moved =
            2.0 * std::numbers::pi * options_.marker_radius *
            std::abs(profile_.turns_at(t) - profile_.turns_at(std::max(0.0, t - exposure)));
        // With 1 turn per second, marker radius 220, 30 fps and blur 0.5, a marker moves about
        // 23.04 pixels during the exposure, which gives 24 samples. Beyond 32 pixels the cap
        // limits the cost and the samples lie further apart.
        samples = std::clamp(static_cast<int>(std::ceil(moved)), 1, MAX_BLUR_SAMPLES);
    }
    std::vector<double> times;
    for (int j = 0; j < samples; ++j) {
        // The samples run from the start of the exposure to t, both included. A single sample is
        // handled apart, since samples - 1 would be a zero divisor.
        const double ts =
            samples == 1 ? t : t - exposure * (1.0 - static_cast<double>(j) / (samples - 1));
        times.push_back(std::max(0.0, ts));
    }

    cv::Mat frame = background_.clone();
    for (const cv::Rect& region : marker_regions(times)) {
        // A view into the frame, not a copy: drawing into it, or converting into it with the same
        // size and type, changes the frame itself.
        cv::Mat target = frame(region);
        if (samples == 1) {
            draw_markers(target, region.tl(), times.front());
            continue;
        }
        cv::Mat canvas(region.size(), CV_8UC3);
        cv::Mat sum = cv::Mat::zeros(region.size(), CV_32FC3);
        for (const double ts : times) {
            // Each sample starts from the bare wheel, so a pixel covered in 6 of 24 samples ends
            // as a quarter marker and three quarters background.
            background_(region).copyTo(canvas);
            draw_markers(canvas, region.tl(), ts);
            cv::accumulate(canvas, sum);
        }
        sum.convertTo(target, CV_8UC3, 1.0 / samples);
    }
    // The sensor: a brightness gain and noise, one pass over the pixels.
    const float gain =
        options_.flicker > 0.0
            ? static_cast<float>(1.0 + rng_.uniform(-options_.flicker, options_.flicker))
            : 1.0f;
    if (options_.noise > 0.0) {
        const int x = rng_.uniform(0, NOISE_SHIFT + 1);
        const int y = rng_.uniform(0, NOISE_SHIFT + 1);
        const int values = options_.width * 3;
        for (int row = 0; row < options_.height; ++row) {
            std::uint8_t* p = frame.ptr<std::uint8_t>(row);
            const std::int16_t* n = noise_.ptr<std::int16_t>(row + y) + x;
            // The 0.5 rounds, since the cast cuts off the fraction. Clamping comes before the cast
            // because a value such as 260 does not fit in a byte.
            for (int i = 0; i < values; ++i)
                p[i] =
                    static_cast<std::uint8_t>(std::clamp(p[i] * gain + n[i] + 0.5f, 0.0f, 255.0f));
        }
    } else if (gain != 1.0f) {
        frame.convertTo(frame, CV_8UC3, gain);
    }
    return frame;
}

std::vector<WheelScene::Entry> WheelScene::entries(double duration) const {
    // Left and top edges belong to the square, right and bottom edges do not.
    const auto inside = [&](cv::Point2d p) {
        return p.x >= sensor_.x && p.x < sensor_.x + sensor_.width && p.y >= sensor_.y &&
               p.y < sensor_.y + sensor_.height;
    };
    std::vector<Entry> found;
    const double dt = 1.0 / (options_.fps * TRUTH_STEPS_PER_FRAME);
    const long steps = static_cast<long>(std::ceil(duration / dt));
    for (int k = 0; k < options_.markers; ++k) {
        bool was_inside = inside(marker_position(k, 0.0));
        // Only a change from outside to inside counts, and i stays below steps so that t stays
        // below the duration. The time is that of the first step found inside, at 30 fps up to
        // about 0.52 ms after the crossing.
        for (long i = 1; i < steps; ++i) {
            const double t = i * dt;
            const bool now_inside = inside(marker_position(k, t));
            if (now_inside && !was_inside)
                found.push_back({t, k});
            was_inside = now_inside;
        }
    }
    // The search goes marker by marker, so the entries are not yet in time order.
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.time_s < b.time_s; });
    return found;
}

}  // namespace velkarin::wheelgen
