/*
 * Draws the detection state over a frame, or in test mode builds a separate picture from the
 * binary image with its contours and thresholds. Overlay positions are given in whole-picture
 * coordinates, and Canvas maps them onto the frame, which may be a scaled copy. While measuring,
 * the counting outcome picks the markers and labels, and a held frame stops the drawing early.
 * Otherwise the detection square with its centre lines and the optional FPS text are drawn last,
 * over the markers.
 */
#include "core/detection/frame_annotator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/common/number_format.h"

namespace velkarin {

namespace {

// OpenCV colours are in blue, green, red order, so yellow is (0, 255, 255).
const cv::Scalar YELLOW(0, 255, 255);
const cv::Scalar GREEN(0, 255, 0);
const cv::Scalar RED(0, 0, 255);
const cv::Scalar ORANGE(0, 165, 255);
const cv::Scalar CYAN(255, 255, 0);
const cv::Scalar GREY(100, 100, 100);
const cv::Scalar BLUE(255, 0, 0);

void put_text(cv::Mat& image, const std::string& s, cv::Point origin, double scale,
              const cv::Scalar& colour, int thickness) {
    cv::putText(image, s, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness);
}

// The picture drawn on, and how its pixels relate to the whole picture's: the overlays' places
// and sizes are the whole picture's, scaled as the picture was. Line widths and radii stay at
// least 1 pixel, where scaling the drawn whole picture might leave a thin line out. On 32-bit
// pixels the overlays are opaque.
class Canvas {
public:
    // Both sides of the picture size are divisors and must not be zero; annotate_frame passes the
    // frame's own size when it is given an empty one. A 640-pixel-wide frame of a 1280-pixel-wide
    // picture gives a scale of 0.5.
    Canvas(cv::Mat& image, cv::Size picture)
        : image_(image),
          scale_x_(static_cast<double>(image.cols) / picture.width),
          scale_y_(static_cast<double>(image.rows) / picture.height) {}

    void text(const std::string& s, cv::Point origin, double scale, const cv::Scalar& colour,
              int thickness) {
        put_text(image_, s, at(origin), scale * scale_x_, opaque(colour), width(thickness));
    }
    void circle(cv::Point centre, int radius, const cv::Scalar& colour, int thickness) {
        cv::circle(image_, at(centre), width(radius), opaque(colour), width(thickness));
    }
    void rectangle(cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness) {
        cv::rectangle(image_, at(from), at(to), opaque(colour), width(thickness));
    }
    void line(cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness) {
        cv::line(image_, at(from), at(to), opaque(colour), width(thickness));
    }

private:
    cv::Point at(cv::Point p) const { return {cvRound(p.x * scale_x_), cvRound(p.y * scale_y_)}; }
    // A filled shape's negative thickness stays as it is.
    int width(int pixels) const {
        // Widths, radii and text sizes follow the horizontal scale alone. At 0.5 a width of 2
        // becomes 1, and a width of 1 rounds to 0 and is raised to 1.
        return pixels < 0 ? pixels : std::max(1, cvRound(pixels * scale_x_));
    }
    // The fourth value is the alpha of a 32-bit pixel; a three-channel image ignores it.
    static cv::Scalar opaque(const cv::Scalar& bgr) { return {bgr[0], bgr[1], bgr[2], 255}; }

    cv::Mat& image_;
    double scale_x_;
    double scale_y_;
};

// Overlays 1 to 8 while measuring; returns false on a held frame, which ends the drawing.
bool draw_measuring(Canvas& canvas, const DetectionResult& d, const CountingOutcome& out) {
    // The stuck warning sits 20 pixels below the held text, so both stay readable when they appear
    // together.
    if (out.stuck_warning)
        canvas.text("STUCK! (Bright Background)", {d.x1, d.y1 + 60}, 0.5, RED, 2);
    if (out.held) {
        canvas.text("WAIT CLEAR...", {d.x1, d.y1 + 40}, 0.5, ORANGE, 2);
        return false;
    }
    // The ring's radius of 8 leaves it visible around the filled dot of radius 5 drawn below.
    if (out.jump_rearm && d.center)
        canvas.circle(*d.center, 8, CYAN, 2);
    if (d.area_detected) {
        if (d.center) {
            // Warm-up takes precedence over cooldown, here and in the label below, so the dot's
            // colour and the text agree.
            const cv::Scalar& colour = out.is_warmup ? YELLOW : out.is_in_cooldown ? GREY : RED;
            canvas.circle(*d.center, 5, colour, -1);
        } else {
            canvas.text("FAST!", {d.x1, d.y1 + 20}, 0.5, YELLOW, 2);
        }
        const char* state = out.is_warmup        ? "READY..."
                            : out.is_in_cooldown ? "WAIT..."
                                                 : "DETECTED";
        canvas.text(state, {d.x1, d.y1 - 10}, 0.5, GREEN, 2);
    }
    return true;
}

}  // namespace

cv::Mat build_test_view(const DetectionResult& d) {
    cv::Mat view;
    cv::cvtColor(d.binary, view, cv::COLOR_GRAY2BGR);
    // The side of a square whose area is the smallest accepted blob, as a size reference: 400
    // pixels give a side of 20.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(d.min_blob)));
    cv::rectangle(view, {5, 5}, {5 + side, 5 + side}, YELLOW, 1);
    put_text(view, "MinArea", {5, 5 + side + 12}, 0.4, YELLOW, 1);
    // Ratios are fractions shown as percentages: 0.034 against a minimum of 0.02 reads "Ratio:
    // 3.4% (>2%)".
    put_text(view,
             "Ratio: " + format_fixed(d.area_ratio * 100.0, 1) + "% (>" +
                 format_fixed(d.min_ratio * 100.0, 0) + "%)",
             {5, d.s_size - 25}, 0.4, d.area_detected ? GREEN : RED, 1);
    for (const ContourEntry& c : d.contours) {
        // drawContours takes a list of contours, so each one is wrapped in a list of its own and
        // drawn as index 0.
        const std::vector<std::vector<cv::Point>> one{c.points};
        if (c.valid) {
            cv::drawContours(view, one, 0, GREEN, 2);
            put_text(view, "A:" + std::to_string(static_cast<int>(c.area)), {c.cx_c, c.cy_c - 10},
                     0.4, GREEN, 1);
        } else {
            cv::drawContours(view, one, 0, RED, 1);
        }
    }
    return view;
}

cv::Mat annotate_frame(cv::Mat& frame, double fps, const DetectionResult& d,
                       const std::optional<CountingOutcome>& outcome, bool is_processing,
                       const FrameSettings& settings, cv::Size picture) {
    // The test view is a new image and leaves the frame untouched; the other returns share the
    // frame's pixels, which are drawn on in place.
    if (settings.test_mode)
        return build_test_view(d);

    Canvas canvas(frame, picture.empty() ? frame.size() : picture);
    if (is_processing && outcome) {
        // A held frame goes back without the square, the centre lines or the FPS text.
        if (!draw_measuring(canvas, d, *outcome))
            return frame;
    } else if (!is_processing && d.area_detected) {
        canvas.text("READY", {d.x1, d.y1 - 10}, 0.5, CYAN, 2);
        if (d.center)
            canvas.circle(*d.center, 5, CYAN, -1);
    }

    // Integer division: an odd side of 101 puts the centre lines at 50.
    const int half = d.s_size / 2;
    canvas.rectangle({d.x1, d.y1}, {d.x2, d.y2}, BLUE, 2);
    canvas.line({d.x1, d.y1 + half}, {d.x2, d.y1 + half}, BLUE, 1);
    canvas.line({d.x1 + half, d.y1}, {d.x1 + half, d.y2}, BLUE, 1);
    if (settings.show_fps)
        canvas.text("FPS: " + format_fixed(fps, 1), {10, 30}, 1.0, YELLOW, 2);
    return frame;
}

}  // namespace velkarin
