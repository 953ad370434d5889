/*
 * Takes one frame through detection, then counting if asked for, then annotation, in that order
 * because the annotator is given this frame's counting outcome.
 */
#include "frame_processor.h"

#include <optional>
#include <utility>

#include "detection/frame_annotator.h"
#include "detection/frame_settings.h"
#include "detection/marker_detector.h"

namespace velkarin {

FrameProcessor::FrameProcessor(std::function<void()> on_count) : counter_(std::move(on_count)) {}

cv::Mat FrameProcessor::process_image(cv::Mat& frame, const SettingsMap& settings,
                                      bool is_processing, double now, double fps) {
    return process_image(frame, frame_settings_from(settings), is_processing, now, fps);
}

cv::Mat FrameProcessor::process_image(cv::Mat& frame, const FrameSettings& s, bool is_processing,
                                      double now, double fps) {
    // Returns before the counter steps: the caller gets a Mat sharing its frame's pixels, neither
    // counted nor annotated.
    if (s.sensor_size_px < 1)
        return frame;
    const DetectionResult detection = detect_marker(frame, s);
    // Stays empty when not processing: the counter is left untouched, while the detection still
    // reaches the annotator.
    std::optional<CountingOutcome> outcome;
    if (is_processing)
        outcome = counter_.step(detection, s, now);
    return annotate_frame(frame, fps, detection, outcome, is_processing, s);
}

}  // namespace velkarin
