// Stop and release racing with opens and reads, many times over; meant to run under
// ThreadSanitizer or AddressSanitizer too (CMake presets "tsan" and "asan").
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "capture/video_thread.h"
#include "capture_test_support.h"
#include "tests/support/rtsp_server_process.h"

namespace velkarin {
namespace {

using testing::RtspServerProcess;
using testing::serve_video;
using testing::test_video;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

// Takes snapshots on this (the owner's) thread for `duration`, as the display loop does.
void poll_for(const VideoThread& a, const VideoThread& b, std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        const FrameSnapshot sa = a.get_frame();
        const FrameSnapshot sb = b.get_frame();
        if (!sa.frame.empty()) {
            EXPECT_EQ(sa.frame.cols, 320);
        }
        if (!sb.frame.empty()) {
            EXPECT_EQ(sb.frame.cols, 320);
        }
        (void)a.running();
        (void)b.connect_error();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Two workers at a time; the first is stopped and checked, the second stopped or dropped at
// once so that its thread ends by itself with nobody left to read its state.
void race(const CaptureSource& source, int rounds, int max_delay_ms) {
    std::mt19937 random(20240615);
    std::uniform_int_distribution<int> delay(0, max_delay_ms);
    for (int round = 0; round < rounds; ++round) {
        auto a = std::make_unique<VideoThread>(source, "tcp");
        auto b = std::make_unique<VideoThread>(source, round % 3 == 0 ? "udp" : "tcp");
        a->start();
        b->start();
        poll_for(*a, *b, std::chrono::milliseconds(delay(random)));
        a->stop();
        EXPECT_FALSE(a->running());
        EXPECT_LE(a->source_releases(), 1);
        if (round % 2 == 0)
            b->stop();
        b.reset();
        const long long id = a->get_frame().frame_id;
        EXPECT_TRUE(wait_until([&] { return a->source_releases() == 1; }, 10.0)) << round;
        EXPECT_EQ(a->get_frame().frame_id, id);
    }
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 15.0));
}

TEST(VideoThreadRace, StopRacingWithFileReads) {
    race(test_video(2), 40, 150);
}

TEST(VideoThreadRace, StopRacingWithStreamReads) {
    RtspServerProcess server(serve_video(test_video(10)));
    race(server.url(), 12, 600);
}

}  // namespace
}  // namespace velkarin
