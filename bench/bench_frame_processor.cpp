// Per-frame cost of detection + counting + annotation (FrameProcessor::process_image) at
// three frame sizes, in the normal and the test view. Prints the median and the 90th
// percentile of many frames in microseconds. The frame is copied before each call, outside
// the timed part, since the normal view draws on it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/detection/frame_processor.h"

namespace {

constexpr int FRAMES = 1000;
constexpr int WARMUP_FRAMES = 50;

// A dark frame with a bright marker crossing the sensor region, moved a little each frame.
cv::Mat scene(int width, int height, int step) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(60, 70, 80));
    const int x = width / 2 - 60 + (step * 7) % 120;
    cv::rectangle(frame, {x - 20, height / 2 - 20}, {x + 20, height / 2 + 20},
                  cv::Scalar(250, 250, 250), -1);
    return frame;
}

struct Figures {
    double median_us;
    double p90_us;
};

Figures measure(int width, int height, bool test_mode) {
    velkarin::FrameSettings settings;
    settings.test_mode = test_mode;
    settings.show_fps = true;
    velkarin::FrameProcessor processor;
    processor.counter().start_measurement(1000.0);
    std::vector<cv::Mat> sources;
    for (int i = 0; i < 8; ++i)
        sources.push_back(scene(width, height, i));

    std::vector<double> times;
    cv::Mat frame;
    for (int i = 0; i < WARMUP_FRAMES + FRAMES; ++i) {
        sources[i % sources.size()].copyTo(frame);
        const double now = 1000.0 + i / 30.0;
        const auto start = std::chrono::steady_clock::now();
        const cv::Mat shown = processor.process_image(frame, settings, true, now, 30.0);
        const auto end = std::chrono::steady_clock::now();
        if (shown.empty())
            std::fprintf(stderr, "empty image\n");
        if (i >= WARMUP_FRAMES)
            times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

}  // namespace

int main() {
    std::printf("frame size    view     median_us  p90_us  (%d frames each)\n", FRAMES);
    const int sizes[][2] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    for (const auto& size : sizes) {
        for (const bool test_mode : {false, true}) {
            const Figures f = measure(size[0], size[1], test_mode);
            std::printf("%4dx%-4d     %-6s   %9.1f  %6.1f\n", size[0], size[1],
                        test_mode ? "test" : "normal", f.median_us, f.p90_us);
        }
    }
    return 0;
}
