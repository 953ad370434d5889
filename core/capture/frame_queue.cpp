/*
 * Queues frames under a frame limit and a running byte total, which push and take_all keep equal
 * to the sum over the queued frames.
 */
#include "core/capture/frame_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velkarin {

FrameQueue::FrameQueue(std::size_t max_frames, std::size_t max_bytes)
    : max_frames_(std::max<std::size_t>(max_frames, 1)), max_bytes_(max_bytes) {}

std::size_t FrameQueue::bytes_of(const CapturedFrame& frame) {
    return frame.image.total() * frame.image.elemSize() +
           frame.shown.total() * frame.shown.elemSize();
}

void FrameQueue::push(CapturedFrame frame) {
    // Counted before the move, which empties the frame's images.
    bytes_ += bytes_of(frame);
    frames_.push_back(std::move(frame));
    // The size check keeps a lone frame even when it exceeds max_bytes_.
    while (frames_.size() > 1 && (frames_.size() > max_frames_ || bytes_ > max_bytes_)) {
        bytes_ -= bytes_of(frames_.front());
        frames_.pop_front();
        ++dropped_;
    }
}

std::vector<CapturedFrame> FrameQueue::take_all() {
    std::vector<CapturedFrame> taken(std::make_move_iterator(frames_.begin()),
                                     std::make_move_iterator(frames_.end()));
    frames_.clear();
    bytes_ = 0;
    return taken;
}

bool FrameQueue::full() const {
    if (frames_.empty())
        return false;
    // Takes the newest frame's size for the next one's: 90 bytes queued, 30 of them the newest,
    // exceed a limit of 100.
    return frames_.size() >= max_frames_ || bytes_ + bytes_of(frames_.back()) > max_bytes_;
}

const CapturedFrame* FrameQueue::newest() const {
    return frames_.empty() ? nullptr : &frames_.back();
}

}  // namespace velkarin
