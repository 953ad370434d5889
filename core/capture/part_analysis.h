#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>

namespace velkarin {

// What the owner of a capture worker learns from a frame's part on the worker's thread; it
// travels with the frame (CapturedFrame::analysis). The owner's own kinds derive from it.
// Immutable once made: read on any thread.
class PartAnalysis {
public:
    virtual ~PartAnalysis() = default;
};

// Work on each stored part that the owner wants done on the capture worker's thread, while the
// part's pixels are still in that thread's cache (FrameNeeds::analyser). The owner makes it and
// the worker calls it: immutable once made.
class PartAnalyser {
public:
    virtual ~PartAnalyser() = default;
    // The worker's thread, once for each frame stored as a part of its picture (`part`, whose
    // top-left pixel lies at `origin` in a picture of `full_size`), before the frame is queued.
    // Must not write to `part`. May throw or return nothing: the frame then goes on without an
    // analysis, and its owner does the work itself.
    virtual std::shared_ptr<const PartAnalysis> analyse(const cv::Mat& part, cv::Point origin,
                                                        cv::Size full_size) const = 0;
};

}  // namespace velkarin
