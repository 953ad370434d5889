// The frames' road through the display loop, without widgets or threads: a fake source pushes
// frames into a queue like the capture worker's, a recorder stands for the stages, and the
// clock is moved on by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/capture/video_thread.h"
#include "core/wheel/frame_feed.h"

namespace velkarin {
namespace {

constexpr double COUNTING_OFFSET = 1000.0;  // the counting clock runs this far ahead

// Frames of 8 x 8 pixels, each filled with its id (mod 256), pushed into a queue sized like the
// capture worker's; the fake's clock is the steady time each frame is given.
class FakeSource : public FrameSource {
public:
    void push(double time_s) {
        ++last_id;
        queue.push({cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(static_cast<double>(last_id % 256))),
                    last_id,
                    time_s,
                    {}});
    }
    // A frame that is only a part (2 x 2 pixels) of a larger picture.
    void push_part(double time_s) {
        push(time_s);
        CapturedFrame part = queue.take_all().back();
        part.image = part.image(cv::Rect(3, 3, 2, 2)).clone();
        part.origin = cv::Point(3, 3);
        part.full_size = cv::Size(8, 8);
        queue.push(std::move(part));
    }
    FrameBatch take_frames() override { return {queue.take_all(), 60.0, queue.dropped()}; }

    FrameQueue queue{VideoThread::QUEUE_FRAMES, VideoThread::QUEUE_BYTES};
    long long last_id = 0;
};

// Records every frame handed to the stages. process_frame draws on its frame as the annotation
// does; process_again checks that it gets the frame as captured.
class Recorder : public FrameStages {
public:
    enum class Kind { Count, Show, Again };
    struct Call {
        Kind kind;
        long long frame_id;
        double time;  // of Count and Show; 0 for Again
    };

    void count_frame(const CapturedFrame& frame, double time) override {
        check_untouched(frame.image, frame.frame_id);
        if (frame.frame_id == throw_on)
            throw std::runtime_error("bad frame");
        calls.push_back({Kind::Count, frame.frame_id, time});
    }
    cv::Mat process_frame(CapturedFrame& frame, double time, double) override {
        check_untouched(frame.image, frame.frame_id);
        calls.push_back({Kind::Show, frame.frame_id, time});
        frame.image.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
        return frame.image;
    }
    cv::Mat process_again(CapturedFrame& frame, double) override {
        check_untouched(frame.image, frame.frame_id);
        calls.push_back({Kind::Again, frame.frame_id, 0.0});
        frame.image.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
        return frame.image;
    }

    std::vector<Call> calls;
    long long throw_on = -1;

private:
    static void check_untouched(const cv::Mat& frame, long long frame_id) {
        const auto value = static_cast<unsigned char>(frame_id % 256);
        EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(value, value, value))
            << "frame " << frame_id << " was drawn on before";
    }
};

class FeedTest : public ::testing::Test {
protected:
    FrameFeed::Tick tick(bool measuring, bool previewing) {
        return feed.tick(&source, measuring, previewing, SteadyTime{now},
                         CountingTime{now + COUNTING_OFFSET});
    }

    // The ids passed to counting, in order: counted alone, or counted and shown while measuring.
    std::vector<long long> counted_ids() const {
        std::vector<long long> ids;
        for (const Recorder::Call& call : stages.calls) {
            if (call.kind != Recorder::Kind::Again)
                ids.push_back(call.frame_id);
        }
        return ids;
    }

    FakeSource source;
    Recorder stages;
    FrameFeed feed{stages};
    double now = 50.0;  // steady seconds
};

// Measuring with the settings window shown: frames every `interval` for 1 s, none for 0.5 s
// (a paused stream), then frames again for 0.5 s; the loop ticks every 5 ms.
class PreviewWhileMeasuring : public FeedTest, public ::testing::WithParamInterface<double> {};

TEST_P(PreviewWhileMeasuring, CountsEveryFrameOnceAndAnnotatesUnchangedFramesAgainWithoutCounting) {
    const double interval = GetParam();
    std::vector<double> frame_times;
    const auto frame_due = [&](double t) { return (t < 1.0 || t >= 1.5) && t < 2.0; };
    double next_frame = 0.0;
    std::vector<double> show_times;  // steady times at which an image was handed to the screen
    std::vector<double> again_times;
    std::vector<long long> again_ids;
    long long newest_at_again = 0;
    for (double t = 0.0; t < 2.0; t += 0.005) {
        now = 50.0 + t;
        while (next_frame <= t + 1e-9) {
            if (frame_due(next_frame)) {
                source.push(50.0 + next_frame);
                frame_times.push_back(50.0 + next_frame);
            }
            next_frame += interval;
        }
        const std::size_t before = stages.calls.size();
        const FrameFeed::Tick result = tick(true, true);
        EXPECT_EQ(result.delay_ms, FrameFeed::TICK_MS);
        if (!result.image.empty()) {
            show_times.push_back(now);
            ASSERT_GT(stages.calls.size(), before);
            if (stages.calls.back().kind == Recorder::Kind::Again) {
                again_times.push_back(now);
                again_ids.push_back(stages.calls.back().frame_id);
                newest_at_again = source.last_id;
                EXPECT_EQ(stages.calls.size(), before + 1) << "only the kept frame, at " << t;
            }
        }
    }

    // Every frame passed to counting exactly once, in order, with its own time.
    const std::vector<long long> ids = counted_ids();
    ASSERT_EQ(ids.size(), frame_times.size());
    std::size_t index = 0;
    for (const Recorder::Call& call : stages.calls) {
        if (call.kind == Recorder::Kind::Again)
            continue;
        EXPECT_EQ(call.frame_id, static_cast<long long>(index + 1));
        EXPECT_DOUBLE_EQ(call.time, frame_times[index] + COUNTING_OFFSET);
        ++index;
    }

    // Unchanged frames were annotated again during the pause only, the newest frame each time,
    // never sooner than 33 ms after the last image.
    ASSERT_FALSE(again_times.empty());
    EXPECT_GE(again_times.size(), 10u);
    for (std::size_t i = 0; i < again_times.size(); ++i) {
        EXPECT_GT(again_times[i], 50.0 + 1.0);
        EXPECT_LT(again_times[i], 50.0 + 1.5 + interval);
        EXPECT_EQ(again_ids[i], again_ids.front());
    }
    EXPECT_EQ(again_ids.back(), newest_at_again);
    for (std::size_t i = 1; i < show_times.size(); ++i) {
        const bool again =
            std::find(again_times.begin(), again_times.end(), show_times[i]) != again_times.end();
        if (again) {
            EXPECT_GE(show_times[i] - show_times[i - 1], 0.033 - 1e-9) << "at " << show_times[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrameIntervals, PreviewWhileMeasuring, ::testing::Values(0.016, 0.033),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::to_string(std::lround(info.param * 1000)) + "ms";
                         });

TEST_F(FeedTest, HeldConsumerLosesNothingUpToTheQueueAndReportsWhatIsDroppedBeyond) {
    // A GUI pause: the whole queue fills before the next tick.
    const auto capacity = static_cast<long long>(VideoThread::QUEUE_FRAMES);
    for (long long i = 0; i < capacity; ++i)
        source.push(10.0 + static_cast<double>(i) / 60.0);
    FrameFeed::Tick result = tick(true, false);
    EXPECT_FALSE(result.dropped_report);
    ASSERT_EQ(stages.calls.size(), static_cast<std::size_t>(capacity));
    for (long long i = 0; i < capacity; ++i) {
        const Recorder::Call& call = stages.calls[static_cast<std::size_t>(i)];
        EXPECT_EQ(call.kind, i + 1 == capacity ? Recorder::Kind::Show : Recorder::Kind::Count);
        EXPECT_EQ(call.frame_id, i + 1);
        EXPECT_DOUBLE_EQ(call.time, 10.0 + static_cast<double>(i) / 60.0 + COUNTING_OFFSET);
    }
    EXPECT_EQ(result.frame_id, capacity);
    EXPECT_EQ(feed.last_processed_frame_id(), capacity);

    // Eight frames more than the queue holds: the eight oldest are lost and reported at once.
    stages.calls.clear();
    for (long long i = 0; i < capacity + 8; ++i)
        source.push(20.0 + static_cast<double>(i) / 60.0);
    result = tick(true, false);
    ASSERT_TRUE(result.dropped_report);
    EXPECT_EQ(*result.dropped_report, 8);
    ASSERT_EQ(stages.calls.size(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(stages.calls.front().frame_id, capacity + 9);
    EXPECT_EQ(stages.calls.back().frame_id, 2 * capacity + 8);

    // A further drop within the minute waits for it; the report then gives the total.
    for (long long i = 0; i < capacity + 1; ++i)
        source.push(30.0 + static_cast<double>(i) / 60.0);
    now += 30.0;
    EXPECT_FALSE(tick(true, false).dropped_report);
    now += 30.0;
    result = tick(true, false);
    ASSERT_TRUE(result.dropped_report);
    EXPECT_EQ(*result.dropped_report, 9);
    now += 120.0;
    EXPECT_FALSE(tick(true, false).dropped_report);  // nothing new: nothing to say

    // Frames dropped while not measuring (they would not have been counted) are not reported.
    for (long long i = 0; i < capacity + 5; ++i)
        source.push(40.0);
    now += 120.0;
    EXPECT_FALSE(tick(false, true).dropped_report);
    source.push(41.0);
    EXPECT_FALSE(tick(true, false).dropped_report);
}

TEST_F(FeedTest, WithoutMeasuringOnlyTheNewestFrameIsShownAndNothingCounted) {
    struct Case {
        bool previewing;
        int delay_ms;
        bool again_on_idle_tick;
    };
    const Case cases[] = {{false, FrameFeed::TICK_MS, false},
                          {true, FrameFeed::PREVIEW_TICK_MS, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previewing ? "previewing" : "neither");
        stages.calls.clear();
        for (int i = 0; i < 3; ++i)
            source.push(now + i * 0.01);
        FrameFeed::Tick result = tick(false, c.previewing);
        EXPECT_EQ(result.delay_ms, c.delay_ms);
        ASSERT_EQ(stages.calls.size(), 1u);
        EXPECT_EQ(stages.calls[0].kind, Recorder::Kind::Show);
        EXPECT_EQ(stages.calls[0].frame_id, source.last_id);
        // A tick with nothing new: previewing shows the kept frame again on every tick.
        now += 0.001;
        result = tick(false, c.previewing);
        EXPECT_EQ(!result.image.empty(), c.again_on_idle_tick);
        EXPECT_EQ(stages.calls.size(), c.again_on_idle_tick ? 2u : 1u);
        if (c.again_on_idle_tick) {
            EXPECT_EQ(stages.calls[1].kind, Recorder::Kind::Again);
            EXPECT_EQ(stages.calls[1].frame_id, source.last_id);
        }
    }
}

TEST_F(FeedTest, AFrameThatFailsIsSkippedAndTheOthersGoOn) {
    for (int i = 0; i < 4; ++i)
        source.push(now);
    stages.throw_on = 2;
    const FrameFeed::Tick result = tick(true, false);
    EXPECT_EQ(result.error, "bad frame");
    EXPECT_EQ(counted_ids(), (std::vector<long long>{1, 3, 4}));
    EXPECT_FALSE(result.image.empty());
}

// A frame stored as a part of its picture (while nobody looked) is counted, never shown, kept
// or shown again, whoever looks; the next whole frame shows.
TEST_F(FeedTest, APartOfAPictureIsCountedOnlyWhoeverLooks) {
    struct Case {
        const char* name;
        bool watched;
        bool previewing;
    };
    for (const Case& c : {Case{"watched", true, false}, Case{"previewing", false, true},
                          Case{"nobody", false, false}}) {
        SCOPED_TRACE(c.name);
        feed.set_screen_watched(c.watched);
        stages.calls.clear();
        source.push_part(now);
        FrameFeed::Tick result = tick(true, c.previewing);
        EXPECT_TRUE(result.image.empty());
        EXPECT_TRUE(result.unseen);
        EXPECT_EQ(result.frame_id, source.last_id);
        ASSERT_EQ(stages.calls.size(), 1u);
        EXPECT_EQ(stages.calls[0].kind, Recorder::Kind::Count);
        // Nothing kept: no later tick shows it, even once somebody looks.
        feed.set_screen_watched(true);
        now += 1.0;
        EXPECT_TRUE(tick(true, c.previewing).image.empty());
        EXPECT_EQ(stages.calls.size(), 1u);

        source.push(now);
        result = tick(true, c.previewing);
        EXPECT_FALSE(result.image.empty());
        EXPECT_EQ(stages.calls.back().kind, Recorder::Kind::Show);
        EXPECT_EQ(stages.calls.back().frame_id, source.last_id);
        now += 1.0;
    }
}

TEST_F(FeedTest, ANewSourceStartsItsIdsAgainAndForgetsTheKeptFrame) {
    source.push(now);
    source.push(now);
    tick(true, true);
    EXPECT_EQ(feed.last_processed_frame_id(), 2);
    feed.restart();
    EXPECT_EQ(feed.last_processed_frame_id(), -1);
    now += 1.0;
    const FrameFeed::Tick result = tick(true, true);
    EXPECT_TRUE(result.image.empty());  // nothing kept to show again
    EXPECT_EQ(stages.calls.size(), 2u);

    // The window closed: nothing kept either.
    source.push(now);
    tick(true, true);
    tick(true, false);
    now += 1.0;
    EXPECT_TRUE(tick(true, true).image.empty());
}

}  // namespace
}  // namespace velkarin
