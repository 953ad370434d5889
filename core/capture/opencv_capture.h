#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/capture/frame_reader.h"

namespace velkarin {

// OpenCV's capture (cv::VideoCapture, and the libraries it brings: GStreamer, the camera
// libraries, the image codecs) lives in a module of its own, loaded the first time a camera or
// a source that the direct path cannot decode is opened: a program that reads a network stream
// or a file never loads those libraries, which cost a tenth of a second of CPU at every start.
// The module lies beside the executable (the build tree's programs find it through their run
// path).

// Opens camera `device_index` through any of OpenCV's backends, or, with `device_index` -1,
// `text` (a URL or a file) through its FFmpeg backend, which reads its options from the
// environment (see VideoThread). Sets the capture's frame buffer to `buffer_size` frames.
// Called on a capture worker thread. Returns a reader that may not be open (is_open), or throws
// std::runtime_error with the reason when the module cannot be loaded or OpenCV throws.
std::unique_ptr<FrameReader> open_opencv_capture(int device_index, const std::string& text,
                                                 int buffer_size);

// The module's entry point, as the module defines it and open_opencv_capture calls it: a new
// reader (the caller's to delete), or null with the reason in `error` (at most `error_size`
// bytes with its terminating zero).
using OpenOpenCvCapture = FrameReader* (*)(int device_index, const char* text, int buffer_size,
                                           char* error, std::size_t error_size);
inline constexpr const char* OPEN_OPENCV_CAPTURE_SYMBOL = "velkarin_open_opencv_capture";

}  // namespace velkarin
