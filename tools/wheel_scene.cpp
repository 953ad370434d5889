#include "wheel_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace velkarin::wheelgen {

namespace {

constexpr int SUBPIXEL_BITS = 4;
constexpr double SUBPIXEL = 1 << SUBPIXEL_BITS;
constexpr int MAX_BLUR_SAMPLES = 32;
constexpr int TRUTH_STEPS_PER_FRAME = 64;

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
    up_ = n > 0.0 ? cv::Point2d(d.x / n, d.y / n) : cv::Point2d(0.0, -1.0);
    const int s = options.sensor_size;
    const int x1 = std::max(0, (options.width - s) / 2);
    const int y1 = std::max(0, (options.height - s) / 2);
    sensor_ = cv::Rect2d(x1, y1, std::min(options.width, x1 + s) - x1,
                         std::min(options.height, y1 + s) - y1);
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

void WheelScene::draw_scene(cv::Mat& canvas, double t) const {
    const Palette p = palette(options_.tape);
    canvas.setTo(p.background);
    const cv::Point c = fixed_point(options_.center);
    const auto r = [](double v) { return static_cast<int>(std::lround(v * SUBPIXEL)); };
    cv::circle(canvas, c, r(options_.radius), p.wheel, -1, cv::LINE_AA, SUBPIXEL_BITS);
    cv::circle(canvas, c, r(options_.radius - 4.0), p.rim, 8, cv::LINE_AA, SUBPIXEL_BITS);
    cv::circle(canvas, c, r(options_.radius * 0.12), p.hub, -1, cv::LINE_AA, SUBPIXEL_BITS);
    for (int k = 0; k < options_.markers; ++k) {
        const cv::Point2d m = marker_position(k, t);
        cv::Point2d radial = m - options_.center;
        const double n = std::hypot(radial.x, radial.y);
        radial = n > 0.0 ? radial / n : up_;
        const cv::Point2d along(-radial.y, radial.x);
        const cv::Point2d hl = along * (options_.marker_length / 2.0);
        const cv::Point2d hw = radial * (options_.marker_width / 2.0);
        const cv::Point corners[4] = {fixed_point(m - hl - hw), fixed_point(m + hl - hw),
                                      fixed_point(m + hl + hw), fixed_point(m - hl + hw)};
        cv::fillConvexPoly(canvas, corners, 4, p.marker, cv::LINE_AA, SUBPIXEL_BITS);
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
        samples = std::clamp(static_cast<int>(std::ceil(moved)), 1, MAX_BLUR_SAMPLES);
    }
    cv::Mat canvas(options_.height, options_.width, CV_8UC3);
    cv::Mat sum = cv::Mat::zeros(options_.height, options_.width, CV_32FC3);
    for (int j = 0; j < samples; ++j) {
        const double ts =
            samples == 1 ? t : t - exposure * (1.0 - static_cast<double>(j) / (samples - 1));
        draw_scene(canvas, std::max(0.0, ts));
        cv::accumulate(canvas, sum);
    }
    double gain = 1.0 / samples;
    if (options_.flicker > 0.0)
        gain *= 1.0 + rng_.uniform(-options_.flicker, options_.flicker);
    cv::Mat frame;
    if (options_.noise > 0.0) {
        cv::Mat noise(sum.size(), CV_32FC3);
        rng_.fill(noise, cv::RNG::NORMAL, 0.0, options_.noise);
        sum = sum * gain + noise;
        sum.convertTo(frame, CV_8UC3);
    } else {
        sum.convertTo(frame, CV_8UC3, gain);
    }
    return frame;
}

std::vector<WheelScene::Entry> WheelScene::entries(double duration) const {
    const auto inside = [&](cv::Point2d p) {
        return p.x >= sensor_.x && p.x < sensor_.x + sensor_.width && p.y >= sensor_.y &&
               p.y < sensor_.y + sensor_.height;
    };
    std::vector<Entry> found;
    const double dt = 1.0 / (options_.fps * TRUTH_STEPS_PER_FRAME);
    const long steps = static_cast<long>(std::ceil(duration / dt));
    for (int k = 0; k < options_.markers; ++k) {
        bool was_inside = inside(marker_position(k, 0.0));
        for (long i = 1; i < steps; ++i) {
            const double t = i * dt;
            const bool now_inside = inside(marker_position(k, t));
            if (now_inside && !was_inside)
                found.push_back({t, k});
            was_inside = now_inside;
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.time_s < b.time_s; });
    return found;
}

}  // namespace velkarin::wheelgen
