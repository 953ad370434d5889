#pragma once

#include <optional>

namespace velkarin {

// Gives each frame the time at which it was taken, in seconds on the steady clock. Where the
// source's own timestamps (cv::CAP_PROP_POS_MSEC) go steadily up, a frame's time is its
// timestamp laid onto the arrival time of the frame at which the timeline was last anchored, so
// the gaps between frames are the stream's own, however unevenly the frames arrive (a burst
// after the open, a decoder that falls behind). Otherwise, and whenever the stream's timeline
// strays from the arrival times by more than MAX_DRIFT_S (a break in the stream, a camera clock
// that drifts), the frame's time is its arrival and the timeline is anchored there anew. Times
// never go backwards. Used by the worker thread only.
class FrameTimeline {
public:
    static constexpr double MAX_DRIFT_S = 2.0;
    // The smallest step between two times, where an arrival would otherwise step back.
    static constexpr double MIN_STEP_S = 1e-6;

    // The time of a frame whose timestamp is `position_ms` (0 or anything not above the previous
    // frame's when the source gives none) and which arrived at `arrival_s`.
    double time_of(double position_ms, double arrival_s);

    // Whether the last frame's time came from its timestamp (false for anchors and arrivals).
    bool last_from_stream() const { return last_from_stream_; }

private:
    std::optional<double> anchor_position_ms_;
    double anchor_time_s_ = 0.0;
    std::optional<double> last_position_ms_;
    std::optional<double> last_time_s_;
    bool last_from_stream_ = false;
};

// The positions of a local video file's frames, with the last ones mended: OpenCV's FFmpeg
// capture reports 0 for the frames that its decoder's threads still hold when the file's packets
// run out (one fewer than the machine has cores), so those frames would be neither paced nor
// given their times in the file. Such a 0 after positions above it becomes the previous
// position plus the previous step between two positions; any other position is kept. Used by
// the worker thread only, for one file from its first frame.
class FilePositions {
public:
    double position_of(double reported_ms);

private:
    std::optional<double> last_ms_;
    double step_ms_ = 0.0;
};

}  // namespace velkarin
