#include "core/detection/frame_annotator.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/common/number_format.h"

namespace velkarin {

namespace {

const cv::Scalar YELLOW(0, 255, 255);
const cv::Scalar GREEN(0, 255, 0);
const cv::Scalar RED(0, 0, 255);
const cv::Scalar ORANGE(0, 165, 255);
const cv::Scalar CYAN(255, 255, 0);
const cv::Scalar GREY(100, 100, 100);
const cv::Scalar BLUE(255, 0, 0);

void text(cv::Mat& image, const std::string& s, cv::Point origin, double scale,
          const cv::Scalar& colour, int thickness) {
    cv::putText(image, s, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness);
}

// Overlays 1 to 8 while measuring; returns false on a held frame, which ends the drawing.
bool draw_measuring(cv::Mat& frame, const DetectionResult& d, const CountingOutcome& out) {
    if (out.stuck_warning)
        text(frame, "STUCK! (Bright Background)", {d.x1, d.y1 + 60}, 0.5, RED, 2);
    if (out.held) {
        text(frame, "WAIT CLEAR...", {d.x1, d.y1 + 40}, 0.5, ORANGE, 2);
        return false;
    }
    if (out.jump_rearm && d.center)
        cv::circle(frame, *d.center, 8, CYAN, 2);
    if (d.area_detected) {
        if (d.center) {
            const cv::Scalar& colour = out.is_warmup ? YELLOW : out.is_in_cooldown ? GREY : RED;
            cv::circle(frame, *d.center, 5, colour, -1);
        } else {
            text(frame, "FAST!", {d.x1, d.y1 + 20}, 0.5, YELLOW, 2);
        }
        const char* state = out.is_warmup        ? "READY..."
                            : out.is_in_cooldown ? "WAIT..."
                                                 : "DETECTED";
        text(frame, state, {d.x1, d.y1 - 10}, 0.5, GREEN, 2);
    }
    return true;
}

}  // namespace

cv::Mat build_test_view(const DetectionResult& d) {
    cv::Mat view;
    cv::cvtColor(d.binary, view, cv::COLOR_GRAY2BGR);
    const int side = static_cast<int>(std::sqrt(static_cast<double>(d.min_blob)));
    cv::rectangle(view, {5, 5}, {5 + side, 5 + side}, YELLOW, 1);
    text(view, "MinArea", {5, 5 + side + 12}, 0.4, YELLOW, 1);
    text(view,
         "Ratio: " + format_fixed(d.area_ratio * 100.0, 1) + "% (>" +
             format_fixed(d.min_ratio * 100.0, 0) + "%)",
         {5, d.s_size - 25}, 0.4, d.area_detected ? GREEN : RED, 1);
    for (const ContourEntry& c : d.contours) {
        const std::vector<std::vector<cv::Point>> one{c.points};
        if (c.valid) {
            cv::drawContours(view, one, 0, GREEN, 2);
            text(view, "A:" + std::to_string(static_cast<int>(c.area)), {c.cx_c, c.cy_c - 10}, 0.4,
                 GREEN, 1);
        } else {
            cv::drawContours(view, one, 0, RED, 1);
        }
    }
    return view;
}

cv::Mat annotate_frame(cv::Mat& frame, double fps, const DetectionResult& d,
                       const std::optional<CountingOutcome>& outcome, bool is_processing,
                       const FrameSettings& settings) {
    if (settings.test_mode)
        return build_test_view(d);

    if (is_processing && outcome) {
        if (!draw_measuring(frame, d, *outcome))
            return frame;
    } else if (!is_processing && d.area_detected) {
        text(frame, "READY", {d.x1, d.y1 - 10}, 0.5, CYAN, 2);
        if (d.center)
            cv::circle(frame, *d.center, 5, CYAN, -1);
    }

    const int half = d.s_size / 2;
    cv::rectangle(frame, {d.x1, d.y1}, {d.x2, d.y2}, BLUE, 2);
    cv::line(frame, {d.x1, d.y1 + half}, {d.x2, d.y1 + half}, BLUE, 1);
    cv::line(frame, {d.x1 + half, d.y1}, {d.x1 + half, d.y2}, BLUE, 1);
    if (settings.show_fps)
        text(frame, "FPS: " + format_fixed(fps, 1), {10, 30}, 1.0, YELLOW, 2);
    return frame;
}

}  // namespace velkarin
