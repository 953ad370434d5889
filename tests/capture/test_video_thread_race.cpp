// Stop and release racing with opens, reads and the taking of frames, many times over; meant
// to run under ThreadSanitizer or AddressSanitizer too (CMake presets "tsan" and "asan").
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "capture_test_support.h"
#include "core/capture/video_thread.h"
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

// The display loop's path: frames taken in batches, each take waking a worker that waits for
// room in its full queue, and the stop arriving while it waits or while frames are taken.
TEST(VideoThreadRace, TakingFramesWhileTheWorkerWaitsForRoom) {
    std::mt19937 random(20261215);
    // The queue of 32 frames fills in about 1.07 s at 30 frames a second.
    std::uniform_int_distribution<int> pause_ms(900, 1600);
    std::uniform_int_distribution<int> take_for_ms(0, 400);
    std::uniform_int_distribution<int> between_takes_us(0, 3000);
    long long frames_taken = 0;
    long long rounds_that_waited = 0;
    for (int round = 0; round < 8; ++round) {
        VideoThread worker(test_video(4), "tcp");
        worker.start();
        long long last_id = 0;
        long long last_dropped = 0;
        const auto take = [&] {
            FrameBatch batch = worker.take_frames();
            for (const CapturedFrame& frame : batch.frames) {
                EXPECT_GT(frame.frame_id, last_id);
                last_id = frame.frame_id;
                EXPECT_EQ(frame.image.cols, 320);
                EXPECT_EQ(frame.image.rows, 240);
                ++frames_taken;
            }
            EXPECT_GE(batch.dropped, last_dropped);
            last_dropped = batch.dropped;
            return batch.frames.size();
        };
        ASSERT_TRUE(wait_until([&] { return worker.get_frame().frame_id > 0; }, 10.0)) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        if (take() >= VideoThread::QUEUE_FRAMES)
            ++rounds_that_waited;
        const auto until = Clock::now() + std::chrono::milliseconds(take_for_ms(random));
        while (Clock::now() < until) {
            take();
            std::this_thread::sleep_for(std::chrono::microseconds(between_takes_us(random)));
        }
        if (round % 2 == 0) {
            // Stopped while the queue is full again and the worker waits for room.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        }
        worker.stop();
        EXPECT_FALSE(worker.running());
        take();
        EXPECT_TRUE(wait_until([&] { return worker.source_releases() == 1; }, 10.0)) << round;
    }
    EXPECT_GT(rounds_that_waited, 0);
    EXPECT_GT(frames_taken, 0);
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
