// Frame times from the source's timestamps and arrivals, and the bounded frame queue.
#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "core/capture/frame_queue.h"
#include "core/capture/frame_timeline.h"

namespace velkarin {
namespace {

// Feeds hand-written sequences to FrameTimeline, FrameQueue and FilePositions and compares what
// comes out with worked-out values. All three carry state from one call to the next, so the order
// of the calls is part of each test, and the table-driven tests build a fresh object for each
// case. The queue tests use small black frames told apart by their ids, so the ids taken out show
// which frames were kept.
struct Frame {
    double position_ms;
    double arrival_s;
    double expected_s;
};

struct TimelineCase {
    const char* name;
    std::vector<Frame> frames;
};

TEST(FrameTimeline, TimesFollowTheTimestampsWhereTheyGoSteadilyUp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Positions are in milliseconds, arrivals and expected times in seconds. After an anchor, a
    // time is the anchor's time plus the position gap: 133.3 repeated at 10.07 anchors there, so
    // 166.6 gives 10.07 + 0.0333 = 10.1033. In the drift case 5000.0 would give 15.0 against an
    // arrival of 12.0, 3 s apart, so 12.0 becomes the anchor. In the last case an arrival of 9.5
    // after 10.0 gives the previous time plus a microsecond, and 40.0 counts on from the raised
    // 10.000002, not from the arrival of 9.6.
    const TimelineCase cases[] = {
        {"a burst after the open keeps the stream's gaps",
         {{0.0, 10.0, 10.0},
          {33.3, 10.001, 10.0333},
          {66.6, 10.002, 10.0666},
          {100.0, 10.1, 10.1}}},
        {"a decoder falling behind keeps them too",
         {{500.0, 10.0, 10.0}, {533.3, 10.5, 10.0333}, {566.6, 10.9, 10.0666}}},
        {"no timestamps: arrival times",
         {{0.0, 10.0, 10.0}, {0.0, 10.04, 10.04}, {0.0, 10.07, 10.07}}},
        {"a timestamp that does not go up anchors the timeline anew at its arrival",
         {{100.0, 10.0, 10.0},
          {133.3, 10.03, 10.0333},
          {133.3, 10.07, 10.07},
          {166.6, 10.1, 10.1033},
          {20.0, 10.2, 10.2},
          {53.3, 10.21, 10.2333}}},
        {"a stream drifting from the arrivals by more than 2 s is anchored anew",
         {{0.0, 10.0, 10.0}, {1000.0, 11.0, 11.0}, {5000.0, 12.0, 12.0}, {5040.0, 12.05, 12.04}}},
        {"times never go back",
         {{nan, 10.0, 10.0}, {nan, 9.5, 10.000001}, {0.0, 9.6, 10.000002}, {40.0, 9.7, 10.040002}}},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTimeline timeline;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            // The tolerance is far below the microsecond step of the last case, so a time that
            // merely repeated the previous one would fail.
            EXPECT_NEAR(timeline.time_of(f.position_ms, f.arrival_s), f.expected_s, 1e-9)
                << "frame " << i;
        }
    }
}

TEST(FrameTimeline, SaysWhichTimesCameFromTheStream) {
    FrameTimeline timeline;
    timeline.time_of(0.0, 1.0);
    EXPECT_FALSE(timeline.last_from_stream());  // the anchor
    timeline.time_of(40.0, 1.04);
    EXPECT_TRUE(timeline.last_from_stream());
    // The same position again does not go up, so the time is taken from the arrival and the flag
    // turns false once more.
    timeline.time_of(40.0, 1.08);
    EXPECT_FALSE(timeline.last_from_stream());
}

// At 10 columns of 3 bytes, the default 10 rows make 300 bytes of pixels; the byte-limit test
// relies on that.
CapturedFrame frame_of(long long id, int rows = 10) {
    return {cv::Mat(rows, 10, CV_8UC3, cv::Scalar::all(0)), id, static_cast<double>(id), {}};
}

std::vector<long long> ids(const std::vector<CapturedFrame>& frames) {
    std::vector<long long> result;
    for (const CapturedFrame& frame : frames)
        result.push_back(frame.frame_id);
    return result;
}

TEST(FrameQueue, KeepsTheNewestFramesWithinItsLimitsAndCountsTheRest) {
    FrameQueue by_count(3, 1 << 20);
    EXPECT_EQ(by_count.newest(), nullptr);
    EXPECT_FALSE(by_count.full());
    for (long long id = 1; id <= 5; ++id) {
        // Checked before the push: with three frames held, the queue already reports full for ids
        // 4 and 5, and those pushes drop 1 and 2.
        EXPECT_EQ(by_count.full(), id > 3);
        by_count.push(frame_of(id));
    }
    EXPECT_EQ(by_count.dropped(), 2);
    ASSERT_NE(by_count.newest(), nullptr);
    EXPECT_EQ(by_count.newest()->frame_id, 5);
    EXPECT_EQ(ids(by_count.take_all()), (std::vector<long long>{3, 4, 5}));
    EXPECT_EQ(by_count.size(), 0u);
    EXPECT_EQ(by_count.newest(), nullptr);
    by_count.push(frame_of(6));
    EXPECT_EQ(ids(by_count.take_all()), (std::vector<long long>{6}));
    // Frames handed over by take_all do not count as dropped, so the count stays at 2.
    EXPECT_EQ(by_count.dropped(), 2);

    // 300 bytes a frame, 1000 bytes at most: three frames; a frame larger than the limit
    // alone is still kept as the newest.
    FrameQueue by_bytes(10, 1000);
    for (long long id = 1; id <= 4; ++id) {
        // Three frames are 900 bytes, still under the limit, yet full() is expected to be true,
        // since a fourth would make 1200.
        EXPECT_EQ(by_bytes.full(), id > 3);
        by_bytes.push(frame_of(id));
    }
    EXPECT_EQ(ids(by_bytes.take_all()), (std::vector<long long>{2, 3, 4}));
    by_bytes.push(frame_of(5));
    // 100 rows make 3000 bytes, so frame 5 has to go; with frame 1 from the loop that makes two
    // dropped.
    by_bytes.push(frame_of(6, 100));
    EXPECT_EQ(ids(by_bytes.take_all()), (std::vector<long long>{6}));
    EXPECT_EQ(by_bytes.dropped(), 2);
}

TEST(FrameQueue, HandsTheFramesOverWithoutCopyingThem) {
    FrameQueue queue(4, 1 << 20);
    CapturedFrame frame = frame_of(1);
    // Noted before the move, which leaves the frame's own image empty.
    const uchar* pixels = frame.image.data;
    queue.push(std::move(frame));
    const std::vector<CapturedFrame> taken = queue.take_all();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].image.data, pixels);
    // A cv::Mat copy shares its pixels, so the equal pointer alone would not reveal a second
    // holder; the count does.
    EXPECT_EQ(taken[0].image.u->refcount, 1);  // the taker holds the only reference
}

TEST(FilePositions, TheZerosAfterAFilesLastPacketContinueItsSteps) {
    // In the drained case the last step is 80 - 40 = 40, so the zeros become 120, 160 and 200.
    // With a single position there is no step to add, and the zero stays.
    const struct {
        const char* name;
        std::vector<double> reported;
        std::vector<double> expected;
    } cases[] = {
        {"steady positions are kept", {0.0, 33.3, 66.6, 99.9}, {0.0, 33.3, 66.6, 99.9}},
        {"the drained frames' zeros go on at the last step",
         {0.0, 40.0, 80.0, 0.0, 0.0, 0.0},
         {0.0, 40.0, 80.0, 120.0, 160.0, 200.0}},
        {"a source without positions stays at 0", {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        {"one position is no step yet", {50.0, 0.0}, {50.0, 0.0}},
        {"a position that goes back but not to 0 is kept",
         {0.0, 33.3, 66.6, 10.0, 43.3},
         {0.0, 33.3, 66.6, 10.0, 43.3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilePositions positions;
        std::vector<double> got;
        for (const double reported : c.reported)
            got.push_back(positions.position_of(reported));
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-9) << "frame " << i;
    }
}

}  // namespace
}  // namespace velkarin
