// The module that holds OpenCV's capture (see opencv_capture.h). It defines the entry point
// alone; everything else it needs comes from OpenCV and the frame reader's interface.
#include <algorithm>
#include <cstring>
#include <exception>
#include <opencv2/videoio.hpp>
#include <type_traits>

#include "core/capture/opencv_capture.h"

#ifdef _WIN32
#define VELKARIN_MODULE_EXPORT __declspec(dllexport)
#else
#define VELKARIN_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace velkarin {

namespace {

// A source read through OpenCV's VideoCapture.
class OpenCvReader : public FrameReader {
public:
    OpenCvReader(int device_index, const char* text, int buffer_size) {
        if (device_index >= 0) {
            cap_.open(device_index, cv::CAP_ANY);
        } else {
            cap_.open(text, cv::CAP_FFMPEG);
        }
        cap_.set(cv::CAP_PROP_BUFFERSIZE, buffer_size);
    }
    ~OpenCvReader() override {
        try {
            cap_.release();
        } catch (const std::exception&) {
            // Releasing happens on every way out of the worker; nothing is left to report to.
        }
    }
    OpenCvReader(const OpenCvReader&) = delete;
    OpenCvReader& operator=(const OpenCvReader&) = delete;

    bool is_open() override { return cap_.isOpened(); }
    // Always the whole picture: OpenCV converts it whole anyway.
    bool read(CapturedFrame& frame, const FrameNeeds&) override { return cap_.read(frame.image); }
    double position_ms() override { return cap_.get(cv::CAP_PROP_POS_MSEC); }

private:
    cv::VideoCapture cap_;
};

void copy_error(const char* what, char* error, std::size_t error_size) {
    if (error_size == 0)
        return;
    const std::size_t length = std::min(std::strlen(what), error_size - 1);
    std::memcpy(error, what, length);
    error[length] = '\0';
}

}  // namespace

}  // namespace velkarin

// Nothing is thrown across this boundary: a C entry point may be assumed not to throw.
extern "C" VELKARIN_MODULE_EXPORT velkarin::FrameReader* velkarin_open_opencv_capture(
    int device_index, const char* text, int buffer_size, char* error, std::size_t error_size) {
    try {
        return new velkarin::OpenCvReader(device_index, text, buffer_size);
    } catch (const std::exception& failure) {
        velkarin::copy_error(failure.what(), error, error_size);
    } catch (...) {
        velkarin::copy_error("unknown error", error, error_size);
    }
    return nullptr;
}

static_assert(std::is_same_v<decltype(&velkarin_open_opencv_capture), velkarin::OpenOpenCvCapture>);
