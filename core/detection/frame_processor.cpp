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

FrameProcessor::FrameProcessor(RotationCounter::OnCount on_count) : counter_(std::move(on_count)) {}

cv::Mat FrameProcessor::process_image(cv::Mat& frame, const FrameSettings& s, bool is_processing,
                                      double now, double fps) {
    convert_to_bgr8(frame);
    if (s.sensor_size_px < 1)
        return frame;
    const DetectionResult detection = detect_marker(frame, s);
    std::optional<CountingOutcome> outcome;
    if (is_processing) {
        outcome = counter_.step(detection.sighting(), s, now);
        last_outcome_ = outcome;
    }
    return annotate_frame(frame, fps, detection, outcome, is_processing, s);
}

void FrameProcessor::count_frame(const cv::Mat& frame, cv::Point origin, cv::Size full_size,
                                 const FrameSettings& s, double now) {
    cv::Mat converted = frame;
    convert_to_bgr8(converted);
    if (s.sensor_size_px < 1)
        return;
    const cv::Size picture = full_size.empty() ? converted.size() : full_size;
    last_outcome_ = counter_.step(detect_marker(converted, origin, picture, s).sighting(), s, now);
}

cv::Mat FrameProcessor::annotate_again(cv::Mat& frame, const FrameSettings& s, bool is_processing,
                                       double fps) {
    convert_to_bgr8(frame);
    if (s.sensor_size_px < 1)
        return frame;
    const DetectionResult detection = detect_marker(frame, s);
    std::optional<CountingOutcome> outcome;
    if (is_processing)
        outcome = last_outcome_.value_or(CountingOutcome{});
    return annotate_frame(frame, fps, detection, outcome, is_processing, s);
}

}  // namespace velkarin
