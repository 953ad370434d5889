#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "core/capture/part_analysis.h"

namespace velkarin {

// One frame as the capture worker stored it: the whole decoded picture, or (while its owner
// needs only the sensor region, see CaptureWorker::set_frame_needs) a part of it that covers the
// region, cut before the conversion to BGR, with the whole picture at the size it is shown at
// when somebody looks (see CapturedFrame::shown).
struct CapturedFrame {
    cv::Mat image;           // read into a buffer of its own, which the worker never writes again
    long long frame_id = 0;  // 1 for the worker's first frame
    double time_s = 0.0;     // when it was taken, seconds on the steady clock (FrameTimeline)
    std::chrono::steady_clock::time_point stored_at{};  // when it reached the queue
    cv::Point origin{};    // where the image's top-left pixel lies in the whole picture
    cv::Size full_size{};  // the whole picture's size when `image` is a part; empty otherwise
    // With a part: the whole picture scaled to the size it is shown at, as the window scales a
    // whole picture, when the owner asked for it (BGR, or 32-bit pixels in the display's memory,
    // see FrameNeeds::memory); empty otherwise.
    cv::Mat shown{};
    // With a part: what the owner's analyser (FrameNeeds::analyser) made of it on the worker's
    // thread; null without an analyser or where it made nothing.
    std::shared_ptr<const PartAnalysis> analysis{};

    // Whether `image` is only a part of the picture.
    bool is_part() const { return !full_size.empty(); }
    // Whether there is a picture to show: a whole one, or the part's scaled picture.
    bool can_be_shown() const { return !is_part() || !shown.empty(); }
};

// The frames that the display loop has not taken yet, oldest first. Bounded both in frames and
// in bytes; a frame that finds it full pushes the oldest out, and that frame counts as dropped.
// The newest frame is always kept, however large. Not thread-safe: the capture worker guards
// it with its frame lock.
class FrameQueue {
public:
    // `max_frames` at least 1.
    FrameQueue(std::size_t max_frames, std::size_t max_bytes);

    // Appends a frame; drops the oldest ones while the limits are exceeded.
    void push(CapturedFrame frame);
    // Hands every queued frame over, oldest first, and leaves the queue empty.
    std::vector<CapturedFrame> take_all();

    // Whether the next push would drop a frame (a frame as large as the newest one).
    bool full() const;
    // The newest queued frame, or nullptr when the queue is empty.
    const CapturedFrame* newest() const;
    std::size_t size() const { return frames_.size(); }
    // Frames pushed out unseen since construction.
    long long dropped() const { return dropped_; }

private:
    static std::size_t bytes_of(const CapturedFrame& frame);

    std::size_t max_frames_;
    std::size_t max_bytes_;
    std::deque<CapturedFrame> frames_;
    std::size_t bytes_ = 0;
    long long dropped_ = 0;
};

}  // namespace velkarin
