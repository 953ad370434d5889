// The bare OpenCV read loop, the floor of what any program reading the stream pays: reads every
// frame of a stream through OpenCV's FFmpeg backend (with the application's capture options) and
// thresholds the 150 x 150 region in the middle of each. Prints one line of key=value figures:
// the frames read and the CPU time of this process (user + system) from the open to the end.
//
// Usage: bench_opencv_loop URL
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "core/capture/capture_options.h"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_opencv_loop URL\n");
        return 2;
    }
    setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", velkarin::ffmpeg_capture_options("tcp").c_str(), 1);
    const double cpu_before = cpu_seconds();
    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "bench_opencv_loop: cannot open the stream\n");
        return 1;
    }
    constexpr int SIDE = 150;
    cv::Mat frame;
    cv::Mat grey;
    cv::Mat binary;
    long frames = 0;
    long marked = 0;
    while (capture.read(frame) && !frame.empty()) {
        const cv::Rect centre((frame.cols - SIDE) / 2, (frame.rows - SIDE) / 2, SIDE, SIDE);
        cv::cvtColor(frame(centre & cv::Rect(0, 0, frame.cols, frame.rows)), grey,
                     cv::COLOR_BGR2GRAY);
        cv::threshold(grey, binary, 200, 255, cv::THRESH_BINARY);
        marked += cv::countNonZero(binary) > 0;
        ++frames;
    }
    std::printf("frames=%ld marked=%ld cpu_s=%.3f\n", frames, marked, cpu_seconds() - cpu_before);
    return frames > 0 ? 0 : 1;
}
