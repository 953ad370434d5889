#pragma once

#include "core/capture/frame_needs.h"
#include "core/capture/frame_queue.h"

namespace velkarin {

// An opened source as the capture worker reads it: one decoded frame at a time, with its
// timestamp. Implemented over OpenCV's VideoCapture (devices, and any source the direct path
// cannot open) and over FFmpeg's libraries (FfmpegReader). Used by the worker thread only,
// under the worker's source lock; destroying the reader releases the source.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    // Whether the source is open (it may still open after a reader's open call has returned).
    virtual bool is_open() = 0;
    // Reads the next frame into `frame.image` (BGR, a buffer of its own); false when none came,
    // at the end of a file, after an error or after the read limit. With `needs.sensor_size_px`
    // at least 1 a reader may convert only a part of the picture that covers its sensor region,
    // and sets `frame.origin` and `frame.full_size` then, and `frame.shown` as `needs` asks;
    // else the whole picture, leaving them as they are.
    virtual bool read(CapturedFrame& frame, const FrameNeeds& needs) = 0;
    // Milliseconds into the stream of the frame just read; 0 when it carries no timestamp.
    virtual double position_ms() = 0;
};

}  // namespace velkarin
