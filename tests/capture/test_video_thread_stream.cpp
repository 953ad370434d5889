// The capture worker against a real RTSP server on free ports, local files and absent devices.
// Each case runs in a process of its own (ctest runs them in parallel).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "capture_test_support.h"
#include "core/capture/capture_options.h"
#include "core/capture/video_thread.h"
#include "tests/support/rtsp_server_process.h"

namespace velkarin {
namespace {

using testing::CaptureTest;
using testing::contains;
using testing::RtspServerProcess;
using testing::seconds_since;
using testing::serve_video;
using testing::SIGNAL_LOST_TEXT;
using testing::silent_camera;
using testing::test_video;
using testing::TIMEOUT_TEXT;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

class VideoThreadStream : public CaptureTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(VideoThreadStream, StreamsFramesWithIdsFromOneUntilStopped) {
    const std::string transport = GetParam();
    RtspServerProcess server(serve_video(test_video(8)));
    VideoThread worker(server.url(), transport);

    const FrameSnapshot before = worker.get_frame();
    EXPECT_TRUE(before.frame.empty());
    EXPECT_EQ(before.frame_id, -1);
    EXPECT_EQ(before.fps, 0.0);

    worker.start();
    EXPECT_TRUE(worker.running());
    const FrameSnapshot connecting = worker.get_frame();
    EXPECT_TRUE(connecting.frame.empty());
    EXPECT_EQ(connecting.frame_id, -1);
    EXPECT_EQ(connecting.fps, 0.0);

    // Frames are taken as the display loop takes them, so the worker never waits for room.
    std::vector<CapturedFrame> taken;
    const auto take = [&] {
        for (CapturedFrame& frame : worker.take_frames().frames)
            taken.push_back(std::move(frame));
    };
    ASSERT_TRUE(wait_until(
        [&] {
            take();
            return !taken.empty();
        },
        10.0));
    EXPECT_EQ(taken.front().frame_id, 1);
    EXPECT_EQ(taken.front().image.cols, 320);
    EXPECT_EQ(taken.front().image.rows, 240);
    EXPECT_EQ(taken.front().image.type(), CV_8UC3);

    ASSERT_TRUE(wait_until(
        [&] {
            take();
            return worker.get_frame().fps > 0.0;
        },
        3.0));
    wait_until(
        [&] {
            take();
            return false;
        },
        1.5);
    const FrameSnapshot live = worker.get_frame();
    EXPECT_NEAR(live.fps, 30.0, 6.0);
    EXPECT_GT(live.frame_id, 30);
    std::printf("%s: %lld frames, %.1f frames/s\n", transport.c_str(), live.frame_id, live.fps);

    const auto stop_start = Clock::now();
    worker.stop();
    EXPECT_LT(seconds_since(stop_start), 1.0);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.connect_error(), "");
    EXPECT_EQ(worker.source_releases(), 1);

    // Frames stored before the stop can still be taken.
    const FrameSnapshot after = worker.get_frame();
    EXPECT_GE(after.frame_id, live.frame_id);
    take();
    EXPECT_EQ(taken.back().frame_id, after.frame_id);
    for (std::size_t i = 1; i < taken.size(); ++i)
        EXPECT_EQ(taken[i].frame_id, taken[i - 1].frame_id + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(worker.get_frame().frame_id, after.frame_id);

    const std::string text = console();
    EXPECT_TRUE(contains(text, transport == "udp" ? "通信モード: UDP\n" : "通信モード: TCP\n"));
    EXPECT_TRUE(contains(text, "接続先: " + server.url() + "\n"));
    EXPECT_TRUE(contains(text, ">>> 映像取得開始\n"));
}

using VideoThreadTest = CaptureTest;

TEST_F(VideoThreadTest, TransportInCapitalsSelectsTcp) {
    RtspServerProcess server(serve_video(test_video(5)));
    VideoThread worker(server.url(), "UDP");
    worker.start();
    ASSERT_TRUE(wait_until([&] { return worker.get_frame().frame_id >= 1; }, 10.0));
    const char* options = std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(std::string(options), ffmpeg_capture_options("tcp"));
    worker.stop();
    EXPECT_TRUE(contains(console(), "通信モード: TCP\n"));
    EXPECT_FALSE(contains(console(), "通信モード: UDP"));
}

TEST_F(VideoThreadTest, StartTwiceStartsOneThread) {
    RtspServerProcess server(serve_video(test_video(5)));
    VideoThread worker(server.url());
    worker.start();
    worker.start();
    ASSERT_TRUE(wait_until([&] { return worker.get_frame().frame_id >= 1; }, 10.0));
    worker.start();
    EXPECT_EQ(VideoThread::threads_alive(), 1);
    worker.stop();
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 2.0));
    const std::string text = console();
    EXPECT_EQ(text.find("通信モード"), text.rfind("通信モード"));
}

TEST_F(VideoThreadTest, StopOnNeverStartedWorkerReturnsAtOnce) {
    VideoThread worker(std::string("rtsp://127.0.0.1:9/stream1"));
    const auto start = Clock::now();
    worker.stop();
    EXPECT_LT(seconds_since(start), 0.1);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.connect_error(), "");
    EXPECT_EQ(worker.source_releases(), 0);
    EXPECT_EQ(VideoThread::threads_alive(), 0);
    EXPECT_EQ(worker.get_frame().frame_id, -1);
}

TEST_F(VideoThreadTest, PasswordWithAtSignIsMaskedUpToTheLastAt) {
    const std::string password = "se@cr:et";
    add_secret(password);
    RtspServerProcess server(serve_video(test_video(5), {"viewer:" + password}));
    const std::string host = "127.0.0.1:" + std::to_string(server.port()) + "/stream1";
    VideoThread worker("rtsp://viewer:" + password + "@" + host);
    worker.start();
    EXPECT_TRUE(wait_until([&] { return worker.get_frame().frame_id >= 1; }, 10.0));
    worker.stop();
    EXPECT_TRUE(contains(console(), "接続先: rtsp://***@" + host + "\n"));
}

// A camera that accepts the connection and never answers: the open gives up after the 5 s
// socket timeout, then the open wait reports the timeout at its first poll past 10 s.
TEST_F(VideoThreadTest, SilentCameraTimesOut) {
    RtspServerProcess server(silent_camera());
    VideoThread worker(server.url());
    const auto start = Clock::now();
    worker.start();
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 30.0));
    const double elapsed = seconds_since(start);
    std::printf("silent camera: timeout text after %.2f s (open %.2f s + open wait)\n", elapsed,
                elapsed - 10.0);
    EXPECT_EQ(worker.connect_error(), TIMEOUT_TEXT);
    EXPECT_FALSE(worker.running());
    EXPECT_GT(elapsed, 14.0);
    EXPECT_LT(elapsed, 20.0);
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 2.0));
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_FALSE(contains(console(), ">>> 映像取得開始"));
}

TEST_F(VideoThreadTest, StopWhileOpeningSilentCameraReturnsAndThreadEndsByItself) {
    RtspServerProcess server(silent_camera());
    VideoThread worker(server.url());
    const auto start = Clock::now();
    worker.start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto stop_start = Clock::now();
    worker.stop();
    const double stop_s = seconds_since(stop_start);
    std::printf("stop while opening returned after %.2f s\n", stop_s);
    EXPECT_GE(stop_s, 1.9);
    EXPECT_LT(stop_s, 2.5);
    EXPECT_FALSE(worker.running());
    // The thread is still inside the open call: the release is left to it.
    EXPECT_EQ(VideoThread::threads_alive(), 1);
    EXPECT_EQ(worker.source_releases(), 0);

    ASSERT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 10.0));
    std::printf("the thread ended by itself %.2f s after start\n", seconds_since(start));
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_EQ(worker.connect_error(), "");
}

TEST_P(VideoThreadStream, ServerKilledMidStreamIsReportedAsLostSignal) {
    auto server = std::make_unique<RtspServerProcess>(serve_video(test_video(20)));
    VideoThread worker(server->url(), GetParam());
    worker.start();
    ASSERT_TRUE(wait_until([&] { return worker.get_frame().fps > 0.0; }, 10.0));

    const auto kill_time = Clock::now();
    server->kill();
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 15.0));
    const double detection_s = seconds_since(kill_time);
    std::printf("%s, server killed: lost signal reported after %.3f s\n", GetParam().c_str(),
                detection_s);
    EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
    EXPECT_FALSE(worker.running());
    EXPECT_LT(detection_s, 5.0);

    ASSERT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 2.0));
    EXPECT_EQ(worker.source_releases(), 1);
    const FrameSnapshot last = worker.get_frame();
    EXPECT_FALSE(last.frame.empty());
    EXPECT_GE(last.frame_id, 30);
    EXPECT_GT(last.fps, 0.0);
    worker.stop();
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
}

TEST_F(VideoThreadTest, LocalVideoFileIsReadAtItsOwnRate) {
    const std::string video = test_video(5);
    VideoThread worker(video);
    const auto start = Clock::now();
    worker.start();
    long long first_id = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            first_id = worker.get_frame().frame_id;
            return first_id != -1;
        },
        5.0));
    const double first_s = seconds_since(start);
    EXPECT_EQ(first_id, 1);
    ASSERT_TRUE(wait_until([&] { return worker.get_frame().frame_id >= 150; }, 20.0));
    const double read_s = seconds_since(start) - first_s;
    const FrameSnapshot last = worker.get_frame();
    std::printf("5 s file: 150 frames read in %.2f s, %.1f frames/s\n", read_s, last.fps);
    EXPECT_GT(read_s, 4.5);
    EXPECT_NEAR(last.fps, 30.0, 3.0);
    // The end of the file is the end of the signal.
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 5.0));
    EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
    EXPECT_EQ(worker.get_frame().frame_id, 150);
    worker.stop();
}

// Nobody takes the frames of a local file until it has ended: the queue keeps them in order,
// each with its time in the file; beyond the queue (and the worker's wait for room) the oldest
// are dropped and counted.
TEST_F(VideoThreadTest, QueueKeepsUntakenFramesWithTheirFileTimes) {
    struct Case {
        int seconds;
        long long first_kept;
        long long dropped;
    };
    const auto capacity = static_cast<long long>(VideoThread::QUEUE_FRAMES);
    for (const Case& c : {Case{1, 1, 0}, Case{2, 60 - capacity + 1, 60 - capacity}}) {
        SCOPED_TRACE(c.seconds);
        VideoThread worker(test_video(c.seconds));
        worker.start();
        ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 10.0));
        const long long stored = 30LL * c.seconds;
        EXPECT_EQ(worker.get_frame().frame_id, stored);
        EXPECT_FALSE(worker.get_frame().frame.empty());

        const FrameBatch batch = worker.take_frames();
        EXPECT_EQ(batch.dropped, c.dropped);
        ASSERT_EQ(static_cast<long long>(batch.frames.size()), stored - c.first_kept + 1);
        for (std::size_t i = 0; i < batch.frames.size(); ++i) {
            const CapturedFrame& frame = batch.frames[i];
            EXPECT_EQ(frame.frame_id, c.first_kept + static_cast<long long>(i));
            EXPECT_EQ(frame.image.cols, 320);
            if (i > 0) {
                EXPECT_NEAR(frame.time_s - batch.frames[i - 1].time_s, 1.0 / 30.0, 1e-6);
            }
        }
        // Handed over: the newest id stays, the image is the taker's.
        const FrameSnapshot after = worker.get_frame();
        EXPECT_EQ(after.frame_id, stored);
        EXPECT_TRUE(after.frame.empty());
        EXPECT_TRUE(worker.take_frames().frames.empty());
        worker.stop();
    }
}

TEST_F(VideoThreadTest, WakesItsOwnerForEachStoredFrameAndTheFailureButNotAfterTheStop) {
    // A file of 30 frames that ends: one wake per frame, then one for the lost signal.
    {
        std::atomic<int> wakes{0};
        VideoThread worker(test_video(1));
        worker.set_wake([&wakes] { ++wakes; });
        worker.start();
        ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 10.0));
        EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
        EXPECT_EQ(wakes, 30 + 1);
        worker.stop();
    }
    // Stopped halfway through a file: no wake after the stop has returned.
    {
        std::atomic<int> wakes{0};
        VideoThread worker(test_video(2));
        worker.set_wake([&wakes] { ++wakes; });
        worker.start();
        ASSERT_TRUE(wait_until([&] { return wakes >= 5; }, 10.0));
        worker.stop();
        const int at_stop = wakes;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(wakes, at_stop);
        EXPECT_LT(at_stop, 60);
    }
}

// A full queue holds the worker back: a consumer that takes the frames within the wait loses
// none of them.
TEST_F(VideoThreadTest, FullQueueHoldsTheWorkerBackUntilTheFramesAreTaken) {
    const auto capacity = static_cast<long long>(VideoThread::QUEUE_FRAMES);
    VideoThread worker(test_video(2));
    worker.start();
    ASSERT_TRUE(wait_until([&] { return worker.get_frame().frame_id == capacity; }, 10.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the consumer's pause
    EXPECT_EQ(worker.get_frame().frame_id, capacity);
    std::vector<CapturedFrame> frames = worker.take_frames().frames;
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 10.0));
    const FrameBatch rest = worker.take_frames();
    EXPECT_EQ(rest.dropped, 0);
    for (const CapturedFrame& frame : rest.frames)
        frames.push_back(frame);
    ASSERT_EQ(frames.size(), 60u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].frame_id, static_cast<long long>(i + 1));
    worker.stop();
}

// Frames of an RTSP stream carry the stream's own times, evenly 1/30 s apart, although the
// packets buffered during the open arrive in a burst. (FFmpeg gives the first frame no
// timestamp, and the second one's lies below it: the timeline is anchored at the second.)
TEST_F(VideoThreadTest, StreamFramesCarryTheStreamsOwnTimes) {
    RtspServerProcess server(serve_video(test_video(5)));
    VideoThread worker(server.url());
    worker.start();
    std::vector<CapturedFrame> frames;
    ASSERT_TRUE(wait_until(
        [&] {
            for (CapturedFrame& frame : worker.take_frames().frames)
                frames.push_back(std::move(frame));
            return frames.size() >= 60;
        },
        15.0));
    worker.stop();
    EXPECT_EQ(frames.front().frame_id, 1);
    double shortest_arrival_step = 1.0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frame_id, frames[i - 1].frame_id + 1);
        if (i >= 2) {
            EXPECT_NEAR(frames[i].time_s - frames[i - 1].time_s, 1.0 / 30.0, 1e-3) << "at " << i;
        }
        shortest_arrival_step = std::min(
            shortest_arrival_step,
            std::chrono::duration<double>(frames[i].stored_at - frames[i - 1].stored_at).count());
    }
    std::printf("stream times: %zu frames 1/30 s apart; shortest step between arrivals %.1f ms\n",
                frames.size(), shortest_arrival_step * 1000.0);
}

// Sources that never open: reported with the timeout text at the first poll past 10 s.
TEST_F(VideoThreadTest, EmptySourceTimesOut) {
    VideoThread worker(std::string(""));
    const auto start = Clock::now();
    worker.start();
    EXPECT_FALSE(wait_until([&] { return !worker.connect_error().empty(); }, 9.9));
    EXPECT_TRUE(worker.running());
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 5.0));
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 10.0);
    // The limit counts from the return of the open call, which on a loaded machine takes a
    // second or more of its own before the first poll.
    EXPECT_LT(elapsed, VideoThread::OPEN_LIMIT_S + VideoThread::OPEN_POLL_S + 2.5);
    EXPECT_EQ(worker.connect_error(), TIMEOUT_TEXT);
    EXPECT_FALSE(worker.running());
    EXPECT_TRUE(contains(console(), "接続先: \n"));
}

TEST_F(VideoThreadTest, StopDuringOpenWaitEndsTheThreadWithinAPoll) {
    VideoThread worker(std::string(""));
    worker.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto stop_start = Clock::now();
    worker.stop();
    const double stop_s = seconds_since(stop_start);
    EXPECT_LT(stop_s, 0.7);
    // The thread has ended its work; it leaves the count a moment later.
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 0.1));
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.connect_error(), "");
    EXPECT_EQ(worker.source_releases(), 1);
}

TEST_F(VideoThreadTest, DeviceZeroWithoutCameraTimesOut) {
    if (std::filesystem::exists("/dev/video0"))
        GTEST_SKIP() << "a camera is present";
    VideoThread worker(DeviceNumber{"0"});
    const auto start = Clock::now();
    worker.start();
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 20.0));
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 10.0);
    EXPECT_EQ(worker.connect_error(), TIMEOUT_TEXT);
    EXPECT_FALSE(worker.running());
    EXPECT_TRUE(contains(console(), "接続先: 0\n"));
}

TEST_F(VideoThreadTest, DeviceNumberTooLargeFailsWithErrorText) {
    // From 100 on OpenCV would read the hundreds as a backend and open another device.
    for (const std::string digits : {"99999999999999999999", "200", "100"}) {
        SCOPED_TRACE(digits);
        VideoThread worker(DeviceNumber{digits});
        worker.start();
        ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 5.0));
        EXPECT_EQ(worker.connect_error(), "エラー発生: デバイス番号が大きすぎます: " + digits);
        EXPECT_FALSE(worker.running());
        EXPECT_TRUE(contains(console(), "接続先: " + digits + "\n"));
        worker.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, VideoThreadStream, ::testing::Values("tcp", "udp"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velkarin
