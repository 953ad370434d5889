/*
 * Takes a frame through detection, the counting step and the drawing of overlays. Images are
 * brought to a kind the detector takes, and a sensor size below 1 ends the work before any
 * detection. The detection is either handed in by the caller or made on the spot. The entries that
 * show a frame meet in _count_and_annotate, while count_frame steps the counter itself and draws
 * nothing. Both keep the latest outcome in last_outcome_, so that a frame can be drawn again
 * without moving the counting on.
 */
#include "core/detection/frame_processor.h"

#include <opencv2/imgproc.hpp>
#include <optional>
#include <utility>

#include "core/detection/frame_annotator.h"
#include "core/detection/frame_settings.h"
#include "core/detection/marker_detector.h"

namespace velkarin {

void convert_to_bgr8(cv::Mat& frame) {
    if (frame.empty() || frame.type() == CV_8UC3)
        return;
    // The depth goes first because the channel checks below are reached with 8-bit data only: a
    // 16-bit grey frame passes through both steps, a 16-bit BGR one is finished after this one.
    if (frame.depth() == CV_16U) {
        cv::Mat eight_bit;
        frame.convertTo(eight_bit, CV_8U, 1.0 / 257.0);  // 65535 becomes 255
        frame = eight_bit;
    }
    if (frame.depth() != CV_8U)
        return;
    if (frame.channels() == 1) {
        cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
    } else if (frame.channels() == 4) {
        cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
    }
}

namespace {

// A scaled picture is drawn on as BGR, or as the 32-bit pixels (BGR and alpha) of the display's
// memory, which it stays in.
void convert_shown(cv::Mat& shown) {
    // convert_to_bgr8 would give a four-channel image a new three-channel buffer, and the overlays
    // would then miss the caller's memory.
    if (shown.type() != CV_8UC4)
        convert_to_bgr8(shown);
}

// The part's detection: the one made already, or one made now and kept in `made_now`.
const DetectionResult& detection_of(const ScaledFrame& frame, const FrameSettings& s,
                                    std::optional<DetectionResult>& made_now) {
    if (frame.detected != nullptr)
        return *frame.detected;
    // emplace returns a reference into the caller's optional, so that optional has to live until
    // the annotation is done.
    return made_now.emplace(detect_marker(frame.part, frame.origin, frame.full_size, s));
}

}  // namespace

FrameProcessor::FrameProcessor(RotationCounter::OnCount on_count) : counter_(std::move(on_count)) {}

cv::Mat FrameProcessor::process_image(cv::Mat& frame, const FrameSettings& s, bool is_processing,
                                      double now, double fps) {
    convert_to_bgr8(frame);
    // detect_marker throws for a side below 1, so this test has to come before it. The counter and
    // last_outcome_ stay as they were.
    if (s.sensor_size_px < 1)
        return frame;
    return _count_and_annotate(detect_marker(frame, s), frame, frame.size(), s, is_processing, now,
                               fps);
}

cv::Mat FrameProcessor::process_image(ScaledFrame& frame, const FrameSettings& s,
                                      bool is_processing, double now, double fps) {
    convert_to_bgr8(frame.part);
    convert_shown(frame.shown);
    if (s.sensor_size_px < 1)
        return frame.shown;
    std::optional<DetectionResult> made_now;
    return _count_and_annotate(detection_of(frame, s, made_now), frame.shown, frame.full_size, s,
                               is_processing, now, fps);
}

void FrameProcessor::count_frame(const cv::Mat& frame, cv::Point origin, cv::Size full_size,
                                 const FrameSettings& s, double now,
                                 const DetectionResult* detected) {
    if (s.sensor_size_px < 1)
        return;
    // With a detection at hand the frame's pixels are not read at all, so no conversion is needed.
    if (detected != nullptr) {
        last_outcome_ = counter_.step(detected->sighting(), s, now);
        return;
    }
    // This copies the header, not the pixels. A conversion writes into a new buffer, so the
    // caller's const frame stays unchanged.
    cv::Mat converted = frame;
    convert_to_bgr8(converted);
    const cv::Size picture = full_size.empty() ? converted.size() : full_size;
    last_outcome_ = counter_.step(detect_marker(converted, origin, picture, s).sighting(), s, now);
}

cv::Mat FrameProcessor::annotate_again(cv::Mat& frame, const FrameSettings& s, bool is_processing,
                                       double fps) {
    convert_to_bgr8(frame);
    if (s.sensor_size_px < 1)
        return frame;
    // Without a time the counter is not stepped, so showing the same frame twice cannot count one
    // entry twice.
    return _count_and_annotate(detect_marker(frame, s), frame, frame.size(), s, is_processing,
                               std::nullopt, fps);
}

cv::Mat FrameProcessor::annotate_again(ScaledFrame& frame, const FrameSettings& s,
                                       bool is_processing, double fps) {
    convert_to_bgr8(frame.part);
    convert_shown(frame.shown);
    if (s.sensor_size_px < 1)
        return frame.shown;
    std::optional<DetectionResult> made_now;
    return _count_and_annotate(detection_of(frame, s, made_now), frame.shown, frame.full_size, s,
                               is_processing, std::nullopt, fps);
}

cv::Mat FrameProcessor::_count_and_annotate(const DetectionResult& detection, cv::Mat& drawn,
                                            cv::Size picture, const FrameSettings& s,
                                            bool is_processing, std::optional<double> count_at,
                                            double fps) {
    std::optional<CountingOutcome> outcome;
    if (is_processing) {
        if (count_at) {
            outcome = counter_.step(detection.sighting(), s, *count_at);
            last_outcome_ = outcome;
        } else {
            // Before the first counted frame there is no outcome to repeat; the annotation then
            // gets one with every flag false.
            outcome = last_outcome_.value_or(CountingOutcome{});
        }
    }
    return annotate_frame(drawn, fps, detection, outcome, is_processing, s, picture);
}

}  // namespace velkarin
