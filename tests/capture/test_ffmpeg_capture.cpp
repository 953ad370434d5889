// The capture worker decoding with FFmpeg directly, against a real RTSP server on free ports and
// local files; and FfmpegReader's frames against OpenCV's. Each case runs in a process of its
// own (ctest runs them in parallel), so that a case can tell whether OpenCV opened anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture_test_support.h"
#include "core/capture/ffmpeg_reader.h"
#include "core/capture/picture_memory.h"
#include "core/capture/video_thread.h"
#include "core/detection/frame_processor.h"
#include "core/detection/marker_detector.h"
#include "tests/support/heap_picture_memory.h"
#include "tests/support/rtsp_server_process.h"

namespace velkarin {
namespace {

using testing::CaptureTest;
using testing::contains;
using testing::encoded_video;
using testing::RtspServerProcess;
using testing::seconds_since;
using testing::serve_video;
using testing::SIGNAL_LOST_TEXT;
using testing::silent_camera;
using testing::test_video;
using testing::TIMEOUT_TEXT;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

constexpr const char* FALLBACK_TEXT = "FFmpegで直接開けないため、OpenCVで開きます\n";

// OpenCV's FFmpeg capture reads its options from the environment; the worker writes them just
// before it opens anything through OpenCV, and never on the direct path.
bool opened_through_opencv() {
    return std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS") != nullptr;
}

// Takes the worker's frames as a display loop would, until `count` have come or `limit_s` has
// passed.
std::vector<CapturedFrame> take_frames(VideoThread& worker, std::size_t count, double limit_s) {
    std::vector<CapturedFrame> taken;
    wait_until(
        [&] {
            for (CapturedFrame& frame : worker.take_frames().frames)
                taken.push_back(std::move(frame));
            return taken.size() >= count;
        },
        limit_s);
    return taken;
}

class FfmpegStream : public CaptureTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FfmpegStream, StreamsFramesWithTheStreamsTimesUntilStopped) {
    const std::string transport = GetParam();
    RtspServerProcess server(serve_video(test_video(8)));
    VideoThread worker(server.url(), transport, Decoding::ffmpeg);
    worker.start();
    const std::vector<CapturedFrame> frames = take_frames(worker, 60, 15.0);
    ASSERT_GE(frames.size(), 60u);
    EXPECT_EQ(frames.front().frame_id, 1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].image.cols, 320);
        EXPECT_EQ(frames[i].image.rows, 240);
        EXPECT_EQ(frames[i].image.type(), CV_8UC3);
        if (i >= 1) {
            EXPECT_EQ(frames[i].frame_id, frames[i - 1].frame_id + 1);
        }
        if (i >= 2) {
            EXPECT_NEAR(frames[i].time_s - frames[i - 1].time_s, 1.0 / 30.0, 1e-3) << "at " << i;
        }
    }
    // The first window holds the burst after the open; the next ones the stream's own rate.
    ASSERT_TRUE(wait_until([&] { return worker.get_frame().fps > 0.0; }, 3.0));
    take_frames(worker, 1000, 1.5);
    EXPECT_NEAR(worker.get_frame().fps, 30.0, 6.0);

    const auto stop_start = Clock::now();
    worker.stop();
    EXPECT_LT(seconds_since(stop_start), 1.0);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.connect_error(), "");
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_FALSE(opened_through_opencv());

    const std::string text = console();
    EXPECT_TRUE(contains(text, transport == "udp" ? "通信モード: UDP\n" : "通信モード: TCP\n"));
    EXPECT_TRUE(contains(text, "接続先: " + server.url() + "\n"));
    EXPECT_TRUE(contains(text, ">>> 映像取得開始\n"));
    EXPECT_FALSE(contains(text, FALLBACK_TEXT));
}

// The right password opens the stream; a wrong one is reported as today's timeout, within the
// open limit. Neither appears in any output: only the masked source does.
TEST_P(FfmpegStream, PasswordOpensTheStreamAndAWrongOneTimesOut) {
    const std::string password = "se@cr:et";
    const std::string wrong = "wr0ng-pass";
    add_secret(password);
    add_secret(wrong);
    RtspServerProcess server(serve_video(test_video(5), {"viewer:" + password}));
    const std::string host = "127.0.0.1:" + std::to_string(server.port()) + "/stream1";
    {
        VideoThread worker("rtsp://viewer:" + password + "@" + host, GetParam(), Decoding::ffmpeg);
        worker.start();
        EXPECT_TRUE(wait_until([&] { return worker.get_frame().frame_id >= 1; }, 10.0));
        worker.stop();
    }
    VideoThread worker("rtsp://viewer:" + wrong + "@" + host, GetParam(), Decoding::ffmpeg);
    const auto start = Clock::now();
    worker.start();
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 15.0));
    const double elapsed = seconds_since(start);
    EXPECT_EQ(worker.connect_error(), TIMEOUT_TEXT);
    EXPECT_GT(elapsed, VideoThread::OPEN_LIMIT_S);
    EXPECT_LT(elapsed, VideoThread::OPEN_LIMIT_S + 1.5);
    EXPECT_EQ(worker.get_frame().frame_id, -1);
    worker.stop();

    const std::string text = console();
    EXPECT_TRUE(contains(text, "接続先: rtsp://***@" + host + "\n"));
    EXPECT_FALSE(contains(text, FALLBACK_TEXT));
    EXPECT_FALSE(opened_through_opencv());
}

TEST_P(FfmpegStream, ServerKilledMidStreamIsReportedAsLostSignal) {
    auto server = std::make_unique<RtspServerProcess>(serve_video(test_video(20)));
    VideoThread worker(server->url(), GetParam(), Decoding::ffmpeg);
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
    EXPECT_LT(detection_s, FfmpegReader::READ_LIMIT_S + 1.0);
    ASSERT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 2.0));
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_GE(worker.get_frame().frame_id, 30);
    worker.stop();
    EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
}

INSTANTIATE_TEST_SUITE_P(Transports, FfmpegStream, ::testing::Values("tcp", "udp"),
                         [](const auto& info) { return info.param; });

using FfmpegCapture = CaptureTest;

// A camera that accepts the connection and never answers: the interrupt callback ends the open
// at the open limit, counted from the start of the open (through OpenCV, the socket timeout
// came first and the limit counted after it).
TEST_F(FfmpegCapture, SilentCameraTimesOutWithinTheOpenLimit) {
    RtspServerProcess server(silent_camera());
    VideoThread worker(server.url(), "tcp", Decoding::ffmpeg);
    const auto start = Clock::now();
    worker.start();
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 30.0));
    const double elapsed = seconds_since(start);
    std::printf("silent camera: timeout text after %.2f s\n", elapsed);
    EXPECT_EQ(worker.connect_error(), TIMEOUT_TEXT);
    EXPECT_FALSE(worker.running());
    EXPECT_GT(elapsed, VideoThread::OPEN_LIMIT_S);
    EXPECT_LT(elapsed, VideoThread::OPEN_LIMIT_S + 1.5);
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 1.0));
    EXPECT_EQ(worker.source_releases(), 1);
    const std::string text = console();
    EXPECT_FALSE(contains(text, ">>> 映像取得開始"));
    EXPECT_FALSE(contains(text, FALLBACK_TEXT));
    EXPECT_FALSE(opened_through_opencv());
}

// `stop` interrupts the blocking open: it returns at once and the thread ends with it.
TEST_F(FfmpegCapture, StopWhileOpeningSilentCameraInterruptsTheOpen) {
    RtspServerProcess server(silent_camera());
    VideoThread worker(server.url(), "tcp", Decoding::ffmpeg);
    worker.start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto stop_start = Clock::now();
    worker.stop();
    const double stop_s = seconds_since(stop_start);
    std::printf("stop while opening returned after %.3f s\n", stop_s);
    EXPECT_LT(stop_s, 0.5);
    EXPECT_FALSE(worker.running());
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 0.1));
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_EQ(worker.connect_error(), "");
}

TEST_F(FfmpegCapture, LocalVideoFileIsReadAtItsOwnRateWithItsOwnTimes) {
    VideoThread worker(test_video(5), "tcp", Decoding::ffmpeg);
    const auto start = Clock::now();
    worker.start();
    const std::vector<CapturedFrame> frames = take_frames(worker, 150, 20.0);
    const double read_s = seconds_since(start);
    ASSERT_EQ(frames.size(), 150u);
    std::printf("5 s file: 150 frames read in %.2f s\n", read_s);
    EXPECT_GT(read_s, 4.5);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frame_id, static_cast<long long>(i + 1));
        if (i > 0) {
            EXPECT_NEAR(frames[i].time_s - frames[i - 1].time_s, 1.0 / 30.0, 1e-6);
        }
    }
    EXPECT_NEAR(worker.get_frame().fps, 30.0, 3.0);
    // The end of the file is the end of the signal.
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 5.0));
    EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
    EXPECT_EQ(worker.get_frame().frame_id, 150);
    worker.stop();
    EXPECT_FALSE(opened_through_opencv());
}

// A video whose pictures are bit-packed (one bit a pixel) opens, but the direct path does not
// decode it: the worker says so once and reads it through OpenCV.
TEST_F(FfmpegCapture, VideoItDoesNotDecodeIsReadThroughOpenCv) {
    VideoThread worker(encoded_video("monob.mkv", "-c:v png -pix_fmt monob"), "tcp",
                       Decoding::ffmpeg);
    worker.start();
    const std::vector<CapturedFrame> frames = take_frames(worker, 30, 10.0);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(frames.front().frame_id, 1);
    EXPECT_EQ(frames.front().image.cols, 320);
    EXPECT_EQ(frames.front().image.type(), CV_8UC3);
    ASSERT_TRUE(wait_until([&] { return !worker.connect_error().empty(); }, 5.0));
    EXPECT_EQ(worker.connect_error(), SIGNAL_LOST_TEXT);
    worker.stop();
    EXPECT_EQ(worker.source_releases(), 1);
    EXPECT_TRUE(opened_through_opencv());
    const std::string text = console();
    const auto fallback = text.find(FALLBACK_TEXT);
    ASSERT_NE(fallback, std::string::npos);
    EXPECT_EQ(fallback, text.rfind(FALLBACK_TEXT));
    EXPECT_LT(fallback, text.find(">>> 映像取得開始"));
}

// Asked for the sensor region alone, the worker converts and stores only a part of each picture
// around it; with a display area too, the part comes with the picture at the size it is shown
// at; until whole pictures are asked for again. Decoding through OpenCV, it stores whole
// pictures throughout.
TEST_F(FfmpegCapture, AskedForTheSensorRegionAloneTheWorkerStoresPartsOfThePictures) {
    // The frame being read when a request came may still be of the kind before; none after it.
    const auto from_second = [](std::vector<CapturedFrame>& frames, auto&& of_the_kind) {
        const auto first = std::find_if(frames.begin(), frames.end(), of_the_kind);
        EXPECT_LE(first - frames.begin(), 1);
        return first;
    };
    for (const Decoding decoding : {Decoding::ffmpeg, Decoding::opencv}) {
        SCOPED_TRACE(decoding == Decoding::ffmpeg ? "ffmpeg" : "opencv");
        VideoThread worker(test_video(2), "tcp", decoding);
        worker.set_frame_needs({101});
        worker.start();
        std::vector<CapturedFrame> frames = take_frames(worker, 10, 10.0);
        ASSERT_GE(frames.size(), 10u);
        for (const CapturedFrame& frame : frames) {
            EXPECT_TRUE(frame.shown.empty());
            if (decoding == Decoding::opencv) {
                EXPECT_FALSE(frame.is_part());
                EXPECT_EQ(frame.image.size(), cv::Size(320, 240));
                continue;
            }
            ASSERT_TRUE(frame.is_part());
            EXPECT_EQ(frame.full_size, cv::Size(320, 240));
            // The region (109, 69) to (210, 170) widened to even rows and columns.
            EXPECT_EQ(frame.origin, cv::Point(108, 68));
            EXPECT_EQ(frame.image.size(), cv::Size(102, 102));
        }
        EXPECT_TRUE(worker.get_frame().frame.empty() || decoding == Decoding::opencv);

        // Shown in an area of 200 x 120: the picture at 160 x 120 beside the part.
        worker.set_frame_needs({101, {200, 120}, false});
        frames = take_frames(worker, 10, 10.0);
        ASSERT_GE(frames.size(), 10u);
        if (decoding == Decoding::opencv) {
            EXPECT_TRUE(std::all_of(frames.begin(), frames.end(),
                                    [](const auto& f) { return !f.is_part(); }));
        } else {
            for (auto it = from_second(frames, [](const auto& f) { return !f.shown.empty(); });
                 it != frames.end(); ++it) {
                ASSERT_TRUE(it->is_part());
                EXPECT_EQ(it->image.size(), cv::Size(102, 102));
                EXPECT_EQ(it->shown.size(), cv::Size(160, 120));
                EXPECT_TRUE(it->can_be_shown());
            }
        }

        // An area larger than the picture: whole pictures, which the window enlarges.
        worker.set_frame_needs({101, {640, 480}, false});
        frames = take_frames(worker, 10, 10.0);
        ASSERT_GE(frames.size(), 10u);
        for (auto it = from_second(frames, [](const auto& f) { return !f.is_part(); });
             it != frames.end(); ++it) {
            EXPECT_TRUE(it->shown.empty());
            EXPECT_EQ(it->image.size(), cv::Size(320, 240));
        }

        worker.set_frame_needs({});
        frames = take_frames(worker, 10, 10.0);
        ASSERT_GE(frames.size(), 10u);
        for (auto it = from_second(frames, [](const auto& f) { return !f.is_part(); });
             it != frames.end(); ++it) {
            EXPECT_EQ(it->image.size(), cv::Size(320, 240));
        }
        worker.stop();
    }
}

// The owner's analyser runs on the worker's thread on each part the worker stores, and what it
// made comes with the frame; one that throws leaves the frames without an analysis, and they
// still come.
TEST_F(FfmpegCapture, TheOwnersAnalyserRunsOnTheWorkersThreadOnEachPart) {
    struct Seen final : PartAnalysis {
        std::thread::id thread;
        cv::Mat part;
        cv::Point origin;
    };
    class Recording final : public PartAnalyser {
    public:
        explicit Recording(bool fails) : fails_(fails) {}
        std::shared_ptr<const PartAnalysis> analyse(const cv::Mat& part, cv::Point origin,
                                                    cv::Size /*full_size*/) const override {
            if (fails_)
                throw std::runtime_error("the analysis failed");
            auto seen = std::make_shared<Seen>();
            seen->thread = std::this_thread::get_id();
            seen->part = part;
            seen->origin = origin;
            return seen;
        }

    private:
        bool fails_;
    };

    VideoThread worker(test_video(2), "tcp", Decoding::ffmpeg);
    worker.set_frame_needs({101, {200, 120}, false, nullptr, std::make_shared<Recording>(false)});
    worker.start();
    std::vector<CapturedFrame> frames = take_frames(worker, 10, 10.0);
    ASSERT_GE(frames.size(), 10u);
    for (const CapturedFrame& frame : frames) {
        ASSERT_TRUE(frame.is_part());
        const auto* seen = dynamic_cast<const Seen*>(frame.analysis.get());
        ASSERT_NE(seen, nullptr);
        EXPECT_NE(seen->thread, std::this_thread::get_id());
        EXPECT_EQ(seen->part.data, frame.image.data);
        EXPECT_EQ(seen->origin, frame.origin);
    }

    worker.set_frame_needs({101, {200, 120}, false, nullptr, std::make_shared<Recording>(true)});
    frames = take_frames(worker, 10, 10.0);
    ASSERT_GE(frames.size(), 10u);
    for (auto it = frames.begin() + 1; it != frames.end(); ++it) {
        EXPECT_TRUE(it->is_part());
        EXPECT_EQ(it->analysis, nullptr);
    }
    worker.stop();
}

// The application's factory decodes text sources directly and reads devices through OpenCV.
TEST(MakeVideoThread, DecodesTextSourcesDirectly) {
    const auto stream = make_video_thread(std::string("rtsp://127.0.0.1:9/stream1"), "udp");
    const auto device = make_video_thread(DeviceNumber{"0"}, "tcp");
    EXPECT_EQ(dynamic_cast<VideoThread&>(*stream).decoding(), Decoding::ffmpeg);
    EXPECT_EQ(dynamic_cast<VideoThread&>(*device).decoding(), Decoding::opencv);
    EXPECT_EQ(stream->transport_mode(), "udp");
}

// A generated wheel video (tools/wheelgen) of `size`, made once per name.
std::string wheel_video(const std::string& name, const std::string& size,
                        const std::string& options) {
    static std::map<std::string, std::string> made;
    if (const auto it = made.find(name); it != made.end())
        return it->second;
    const std::string path = testing::temp_file(name + ".mp4");
    const std::string command = std::string(WHEELGEN_EXE) + " --output '" + path + "' --size " +
                                size + " --fps 30 " + options + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("wheelgen failed");
    made[name] = path;
    return path;
}

struct ReaderCase {
    std::string name;
    std::string video;
    int frames;
};

std::vector<ReaderCase> reader_cases() {
    return {
        {"testsrc 4:2:0", test_video(2), 60},
        {"testsrc 4:4:4",
         encoded_video("yuv444.mkv", "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"), 30},
        {"testsrc MJPEG 4:2:2", encoded_video("mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj422p -q:v 3"),
         30},
        {"wheel 640x480", wheel_video("wheel480", "640x480", "--markers 2 --noise 2 --speed 1.2"),
         150},
        {"wheel 1280x720 tape",
         wheel_video("wheel720", "1280x720",
                     "--radius 340 --markers 2 --kind tape --noise 3 --speed 0.8"),
         150},
    };
}

// Up to 1080p at 60 frames a second the worker decodes alone; larger or faster streams get a
// thread per core. A stream without a frame rate counts as 30 frames a second.
TEST(FfmpegReader, DecoderThreadsFollowThePixelRate) {
    const int per_core = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    struct Case {
        int width, height;
        double fps;
        int threads;
    };
    for (const Case& c : {Case{640, 480, 30, 1}, Case{1920, 1080, 30, 1}, Case{1920, 1080, 60, 1},
                          Case{1920, 1080, 0, 1}, Case{1920, 1080, 61, per_core},
                          Case{2560, 1440, 30, 1}, Case{2560, 1440, 60, per_core},
                          Case{3840, 2160, 0, per_core}, Case{3840, 2160, 30, per_core}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.fps));
        EXPECT_EQ(decoder_threads(c.width, c.height, c.fps), c.threads);
    }
}

// Every frame of each video, read by FfmpegReader and by OpenCV: the same pixels and times,
// whole or cut to parts around sensor regions of several sides (odd ones, one larger than the
// picture).
TEST(FfmpegReader, WholePicturesAndPartsAreOpenCvsForEveryFrame) {
    const int sensor_sides[] = {150, 151, 63, 2000};
    for (const ReaderCase& c : reader_cases()) {
        for (const bool parts : {false, true}) {
            SCOPED_TRACE(c.name + (parts ? ", parts" : ", whole"));
            const std::atomic<bool> running{true};
            FfmpegReader reader(running);
            ASSERT_EQ(reader.open(c.video, "tcp", 10.0), FfmpegReader::OpenResult::opened);
            cv::VideoCapture opencv(c.video, cv::CAP_FFMPEG);
            ASSERT_TRUE(opencv.isOpened());
            int count = 0;
            cv::Mat expected;
            while (opencv.read(expected)) {
                SCOPED_TRACE(count);
                const int side = parts ? sensor_sides[count % 4] : 0;
                CapturedFrame frame;
                ASSERT_TRUE(reader.read(frame, FrameNeeds{side}));
                // OpenCV gives the frames drained from the decoder at the end no time.
                const double opencv_ms = opencv.get(cv::CAP_PROP_POS_MSEC);
                if (count == 0 || opencv_ms > 0.0) {
                    EXPECT_DOUBLE_EQ(reader.position_ms(), opencv_ms);
                }
                ASSERT_EQ(frame.image.type(), expected.type());
                ++count;
                if (!parts) {
                    EXPECT_FALSE(frame.is_part());
                    ASSERT_EQ(frame.image.size(), expected.size());
                    EXPECT_EQ(cv::norm(frame.image, expected, cv::NORM_INF), 0.0);
                    continue;
                }
                ASSERT_TRUE(frame.is_part());
                EXPECT_EQ(frame.full_size, expected.size());
                const cv::Rect region = sensor_region(expected.size(), side);
                const cv::Rect in_part = region - frame.origin;
                ASSERT_EQ(in_part & cv::Rect({0, 0}, frame.image.size()), in_part);
                // No wider than the region and its chroma samples.
                EXPECT_LE(frame.image.cols, region.width + 2);
                EXPECT_LE(frame.image.rows, region.height + 2);
                EXPECT_EQ(cv::norm(frame.image(in_part), expected(region), cv::NORM_INF), 0.0);
            }
            EXPECT_EQ(count, c.frames);
            CapturedFrame after;
            EXPECT_FALSE(reader.read(after, FrameNeeds{}));
        }
    }
}

// The picture at the size it is shown at, against the window's nearest-neighbour scaling of
// OpenCV's whole frame, on every frame of each video, with the part beside it still the whole
// conversion's pixels. Areas that shrink the picture by several ratios (odd heights among them);
// one that would enlarge it, and the smooth resize, give whole pictures, which the window scales.
TEST(FfmpegReader, ShownPicturesAreTheWindowsScalingOfTheWholeConversion) {
    constexpr int SENSOR_PX = 150;
    const cv::Size areas[] = {{720, 540}, {301, 199}, {160, 90}, {2000, 2000}};
    for (const ReaderCase& c : reader_cases()) {
        for (const bool high_quality : {false, true}) {
            SCOPED_TRACE(c.name + (high_quality ? ", high quality" : ", nearest"));
            const std::atomic<bool> running{true};
            FfmpegReader reader(running);
            ASSERT_EQ(reader.open(c.video, "tcp", 10.0), FfmpegReader::OpenResult::opened);
            cv::VideoCapture opencv(c.video, cv::CAP_FFMPEG);
            ASSERT_TRUE(opencv.isOpened());
            int count = 0;
            cv::Mat whole;
            while (opencv.read(whole)) {
                SCOPED_TRACE(count);
                const cv::Size area = areas[count % 4];
                ++count;
                CapturedFrame frame;
                ASSERT_TRUE(reader.read(frame, FrameNeeds{SENSOR_PX, area, high_quality}));
                const DisplayFit fit = fit_to_area(whole.size(), area.width, area.height);
                if (high_quality || fit.scale >= 1.0) {
                    EXPECT_FALSE(frame.is_part());
                    EXPECT_TRUE(frame.shown.empty());
                    EXPECT_EQ(cv::norm(frame.image, whole, cv::NORM_INF), 0.0);
                    continue;
                }
                ASSERT_TRUE(frame.is_part());
                const cv::Rect region = sensor_region(whole.size(), SENSOR_PX);
                EXPECT_EQ(cv::norm(frame.image(region - frame.origin), whole(region), cv::NORM_INF),
                          0.0);
                ASSERT_EQ(frame.shown.size(), fit.size);
                cv::Mat expected;
                cv::resize(whole, expected, fit.size, 0, 0, cv::INTER_NEAREST);
                EXPECT_EQ(cv::norm(frame.shown, expected, cv::NORM_INF), 0.0);
            }
            EXPECT_EQ(count, c.frames);
        }
    }
}

// With the display's memory the shown picture is made there as 32-bit pixels, at any scale
// (enlarged and at its own size too): the window's nearest-neighbour scaling of OpenCV's whole
// frame with an opaque alpha, on every frame. Formats that are not picked (4:4:4), and the
// smooth resize, leave the memory alone; a memory with no block free gives what comes without
// it.
TEST(FfmpegReader, ShownPicturesInTheDisplaysMemoryAreTheWindowsScalingAtAnyScale) {
    constexpr int SENSOR_PX = 150;
    const cv::Size areas[] = {{720, 540}, {301, 199}, {2000, 2000}, {333, 250}, {1280, 720}};
    for (const ReaderCase& c : reader_cases()) {
        for (const bool high_quality : {false, true}) {
            SCOPED_TRACE(c.name + (high_quality ? ", high quality" : ", nearest"));
            const std::shared_ptr<PictureMemory> memory = velkarin::testing::heap_picture_memory(2);
            const std::atomic<bool> running{true};
            FfmpegReader reader(running);
            ASSERT_EQ(reader.open(c.video, "tcp", 10.0), FfmpegReader::OpenResult::opened);
            cv::VideoCapture opencv(c.video, cv::CAP_FFMPEG);
            ASSERT_TRUE(opencv.isOpened());
            const bool picked = c.name.find("4:4:4") == std::string::npos;
            int count = 0;
            cv::Mat whole;
            // Every seventh frame finds both blocks lent.
            std::vector<cv::Mat> holding;
            while (opencv.read(whole)) {
                SCOPED_TRACE(count);
                const cv::Size area = areas[count % 5];
                const bool full = count % 7 == 6;
                if (full) {
                    while (holding.size() < 2) {
                        cv::Mat block = memory->picture(whole.size());
                        ASSERT_FALSE(block.empty());
                        holding.push_back(block);
                    }
                }
                ++count;
                CapturedFrame frame;
                ASSERT_TRUE(reader.read(frame, FrameNeeds{SENSOR_PX, area, high_quality, memory}));
                holding.clear();
                const DisplayFit fit = fit_to_area(whole.size(), area.width, area.height);
                if (high_quality || !picked || full) {
                    if (frame.shown.empty()) {
                        EXPECT_TRUE(fit.scale >= 1.0 || high_quality || !picked);
                        EXPECT_EQ(cv::norm(frame.image, whole, cv::NORM_INF), 0.0);
                    } else {
                        EXPECT_EQ(frame.shown.type(), CV_8UC3);
                    }
                    continue;
                }
                ASSERT_TRUE(frame.is_part());
                const cv::Rect region = sensor_region(whole.size(), SENSOR_PX);
                EXPECT_EQ(cv::norm(frame.image(region - frame.origin), whole(region), cv::NORM_INF),
                          0.0);
                ASSERT_EQ(frame.shown.type(), CV_8UC4);
                ASSERT_EQ(frame.shown.size(), fit.size);
                EXPECT_NE(memory->block_of(frame.shown), nullptr);
                cv::Mat expected;
                cv::resize(whole, expected, fit.size, 0, 0, cv::INTER_NEAREST);
                cv::Mat channels[4];
                cv::split(frame.shown, channels);
                cv::Mat bgr;
                cv::merge(channels, 3, bgr);
                EXPECT_EQ(cv::norm(bgr, expected, cv::NORM_INF), 0.0);
                EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0);
            }
            EXPECT_EQ(count, c.frames);
        }
    }
}

// Counting on the parts gives the same entries, at the same times, as counting on OpenCV's
// whole frames, on every frame of generated wheel videos.
TEST(FfmpegReader, CountingOnPartsCountsWhatWholeFramesCount) {
    FrameSettings settings;
    settings.marker_count = 2;
    for (const auto& [name, video, frames] : {reader_cases()[3], reader_cases()[4]}) {
        SCOPED_TRACE(name);
        const bool tape = name.find("tape") != std::string::npos;
        settings.detect_mode = tape ? "black_tape" : "reflective";
        settings.threshold = tape ? 80 : 200;
        std::vector<double> whole_entries;
        std::vector<double> part_entries;
        FrameProcessor whole([&](const CountedEntry& e) { whole_entries.push_back(e.time); });
        FrameProcessor part([&](const CountedEntry& e) { part_entries.push_back(e.time); });
        whole.counter().start_measurement(1.0);
        part.counter().start_measurement(1.0);

        const std::atomic<bool> running{true};
        FfmpegReader reader(running);
        ASSERT_EQ(reader.open(video, "tcp", 10.0), FfmpegReader::OpenResult::opened);
        cv::VideoCapture opencv(video, cv::CAP_FFMPEG);
        cv::Mat expected;
        int count = 0;
        while (opencv.read(expected)) {
            CapturedFrame frame;
            ASSERT_TRUE(reader.read(frame, FrameNeeds{settings.sensor_size_px}));
            const double now = 1.0 + count / 30.0;
            whole.count_frame(expected, {}, {}, settings, now);
            part.count_frame(frame.image, frame.origin, frame.full_size, settings, now);
            ++count;
        }
        EXPECT_EQ(count, frames);
        std::printf("%s: %zu entries\n", name.c_str(), whole_entries.size());
        EXPECT_GE(whole_entries.size(), 4u);
        EXPECT_EQ(part_entries, whole_entries);
        EXPECT_EQ(part.counter().fields().total_rotations,
                  whole.counter().fields().total_rotations);
    }
}

}  // namespace
}  // namespace velkarin
