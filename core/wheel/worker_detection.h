#pragma once

#include <memory>

#include "core/capture/frame_queue.h"
#include "core/capture/part_analysis.h"
#include "core/detection/frame_settings.h"
#include "core/detection/marker_detector.h"

namespace velkarin {

// Detection of each stored part's sensor region on the capture worker's thread, with the
// settings in force when the wheel made it: the worker runs it while the part's pixels are in
// its cache, and the wheel counts and annotates with its result instead of detecting again.
// Immutable: the wheel makes a new one when the settings change.
class WorkerDetection final : public PartAnalyser {
public:
    explicit WorkerDetection(const FrameSettings& settings) : settings_(settings) {}

    // The worker's thread: detect_marker on the part (converted by convert_to_bgr8 where it is
    // of another kind), with these settings. Throws where detect_marker does.
    std::shared_ptr<const PartAnalysis> analyse(const cv::Mat& part, cv::Point origin,
                                                cv::Size full_size) const override;
    const FrameSettings& settings() const { return settings_; }

private:
    FrameSettings settings_;
};

// The detection that the worker made of `frame` with exactly `settings`, or nullptr where it
// made none with them (none asked for, a failure, or the settings changed while the frame
// waited): the wheel then detects itself. Any thread; the result lives as long as the frame's
// analysis.
const DetectionResult* detection_made_with(const CapturedFrame& frame,
                                           const FrameSettings& settings);

}  // namespace velkarin
