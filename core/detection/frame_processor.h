#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <optional>

#include "core/detection/frame_settings.h"
#include "core/detection/marker_detector.h"
#include "core/detection/rotation_counter.h"

namespace velkarin {

// Turns a grey, four-channel (BGRA) or 16-bit frame into the 8-bit BGR frame that detection
// takes; leaves an 8-bit BGR or empty frame alone and any other kind as it is (detection then
// reports it). Any thread.
void convert_to_bgr8(cv::Mat& frame);

// A frame stored as a part of its picture with the whole picture scaled beside it: detection
// reads `part`, which covers the sensor region of a picture of `full_size` and whose top-left
// pixel lies at `origin` there; the annotation draws on `shown`, the whole picture scaled to the
// size it is shown at: BGR, or 32-bit pixels (blue, green, red, alpha), which stay so.
struct ScaledFrame {
    cv::Mat part;
    cv::Point origin{};
    cv::Size full_size{};
    cv::Mat shown;
    // Not null: the part's detection, made already (on the capture worker) with the settings
    // that the frame is processed with; it is used instead of detecting again.
    const DetectionResult* detected = nullptr;
};

// One frame's road through detection, counting (while measuring) and annotation. Owned by the
// wheel and used on its thread only; owns the counting state.
class FrameProcessor {
public:
    // `on_count` runs after every counted entry (see RotationCounter).
    explicit FrameProcessor(RotationCounter::OnCount on_count = {});

    RotationCounter& counter() { return counter_; }
    const RotationCounter& counter() const { return counter_; }

    // Processes one frame, a private copy that may be drawn on (first converted by
    // convert_to_bgr8), with the settings in force now, the caller's time in seconds (never 0)
    // and the capture rate (0.0 when unknown). Returns the image to show: the annotated frame,
    // or the test view. A sensor_size_px below 1 returns the frame as it is, without
    // detection, counting or overlays. Throws when the frame is of a kind detection cannot
    // take.
    cv::Mat process_image(cv::Mat& frame, const FrameSettings& settings, bool is_processing,
                          double now, double fps);
    // The same for a frame shown from its part: detection and counting read the part, and the
    // overlays are drawn on `frame.shown` at the places and sizes scaled with it (see
    // annotate_frame). A sensor_size_px below 1 returns `frame.shown` as it is. Throws as
    // process_image does, and when the part does not cover the sensor region.
    cv::Mat process_image(ScaledFrame& frame, const FrameSettings& settings, bool is_processing,
                          double now, double fps);

    // Detection and counting of a frame that is measured but not shown: the counting step of
    // process_image (on a converted copy where the frame is of another kind), with nothing
    // drawn. `frame` may be a part of a picture of `full_size` (empty: `frame` is the whole
    // picture) whose top-left pixel lies at `origin` there; the count is the whole picture's.
    // A sensor_size_px below 1 counts nothing. Throws as process_image does, and when a part
    // does not cover the sensor region. `detected`, when not null, is the frame's detection made
    // already with `settings` (see ScaledFrame::detected).
    void count_frame(const cv::Mat& frame, cv::Point origin, cv::Size full_size,
                     const FrameSettings& settings, double now,
                     const DetectionResult* detected = nullptr);

    // A frame shown again without counting (a preview of changed settings on a stream that
    // sent nothing new): detection with the settings in force now and annotation, with the
    // counting outcome of the last frame counted while measuring. Returns the image to show.
    // Converts and throws as process_image does.
    cv::Mat annotate_again(cv::Mat& frame, const FrameSettings& settings, bool is_processing,
                           double fps);
    cv::Mat annotate_again(ScaledFrame& frame, const FrameSettings& settings, bool is_processing,
                           double fps);

private:
    // Counting (at `count_at`; without it, the last outcome again) while measuring, then the
    // annotation of `drawn`, the whole picture of `picture` pixels or scaled from it.
    cv::Mat _count_and_annotate(const DetectionResult& detection, cv::Mat& drawn, cv::Size picture,
                                const FrameSettings& settings, bool is_processing,
                                std::optional<double> count_at, double fps);

    RotationCounter counter_;
    std::optional<CountingOutcome> last_outcome_;
};

}  // namespace velkarin
