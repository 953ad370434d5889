/*
 * Carries a detection from the worker's thread to the wheel: the result is stored beside the
 * settings that produced it and handed out only when those equal the caller's.
 */
#include "core/wheel/worker_detection.h"

#include <utility>

#include "core/detection/frame_processor.h"

namespace velkarin {

namespace {

struct PartDetection final : PartAnalysis {
    PartDetection(const FrameSettings& made_with, DetectionResult detected)
        : settings(made_with), result(std::move(detected)) {}
    FrameSettings settings;
    DetectionResult result;
};

}  // namespace

std::shared_ptr<const PartAnalysis> WorkerDetection::analyse(const cv::Mat& part, cv::Point origin,
                                                             cv::Size full_size) const {
    if (settings_.sensor_size_px < 1)
        return nullptr;
    // Copies the Mat's header, not its pixels: the conversion needs a Mat it may change, and part
    // is const.
    cv::Mat converted = part;
    convert_to_bgr8(converted);
    return std::make_shared<const PartDetection>(
        settings_, detect_marker(converted, origin, full_size, settings_));
}

const DetectionResult* detection_made_with(const CapturedFrame& frame,
                                           const FrameSettings& settings) {
    // Null both for a frame without an analysis and for one holding another kind of PartAnalysis.
    const auto* made = dynamic_cast<const PartDetection*>(frame.analysis.get());
    return made != nullptr && made->settings == settings ? &made->result : nullptr;
}

}  // namespace velkarin
