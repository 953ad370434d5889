#pragma once

#include <vector>

#include "core/capture/frame_queue.h"

namespace velkarin {

// What the display loop takes from a frame source at one tick, taken together.
struct FrameBatch {
    std::vector<CapturedFrame> frames;  // stored since the last take, oldest first; the taker
                                        // owns them and may draw on them
    double fps = 0.0;                   // the measured rate, 0.0 before the first window closed
    long long dropped = 0;              // frames lost so far because the queue was full
};

// Where the display loop gets its frames: the capture worker in the application, a fake in
// tests. Called on the GUI thread only.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual FrameBatch take_frames() = 0;
};

}  // namespace velkarin
