// The counting state machine on what detection saw frame by frame; no image library needed,
// so this runs on Windows too (cmake/windows-core).

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "core/detection/rotation_counter.h"

namespace velkarin {

// Declared in velkarin and outside the unnamed namespace, so that GoogleTest finds it by
// argument-dependent lookup; a failed comparison of centres then prints as (300, 200) instead of
// raw bytes.
void PrintTo(const PixelPoint& p, std::ostream* out) {
    *out << '(' << p.x << ", " << p.y << ')';
}

namespace {

using Centre = std::optional<PixelPoint>;

// Marker and centre are set independently, because the tests also need a marker without a centre
// and a centre without a marker. The default size equals sensor_size_px in example_settings(), so
// half of it is 75 pixels either way.
MarkerSighting frame_with(bool marker, Centre centre, int s_size = 150) {
    return {marker, centre, s_size};
}
MarkerSighting marker_at(PixelPoint p) {
    return frame_with(true, p);
}
MarkerSighting empty_frame() {
    return frame_with(false, std::nullopt);
}

// With two markers on a 40 cm wheel, each count adds 0.5 rotations and 0.4 * pi / 2 = 0.628 m, the
// amounts that the tests below expect.
FrameSettings example_settings() {
    FrameSettings s;
    s.marker_count = 2;
    s.wheel_diameter_cm = 40.0;
    s.sensor_size_px = 150;
    s.min_interval_ms = 30;
    return s;
}

class CounterTest : public ::testing::Test {
protected:
    // The callback writes to `counted` through `this`, so that vector has to be declared before
    // `counter`: it is then built first and destroyed last.
    CounterTest() : counter([this](const CountedEntry& entry) { counted.push_back(entry); }) {}

    // A started measurement already past its wait for a clear region, at time `start`.
    void start_clear(double start) {
        counter.start_measurement(start);
        // One frame without the marker ends the wait. The 0.0625 s, like most times in these
        // tests, is a binary fraction, so sums and differences are exact and limits can be tested
        // on the dot.
        step(empty_frame(), start + 0.0625);
    }
    // The settings go in with every frame, so a test can change `settings` after the fixture has
    // built the counter.
    CountingOutcome step(const MarkerSighting& d, double t) { return counter.step(d, settings, t); }
    const CountingFields& f() const { return counter.fields(); }

    FrameSettings settings = example_settings();
    std::vector<CountedEntry> counted;  // what the count callback was given
    RotationCounter counter;
};

// One row of the worked example: name, time, marker and centre go in, and the fields ending in
// _after and the outcome are what must hold once that frame has been processed.
struct ExampleFrame {
    char name;
    double time;
    bool marker;
    Centre centre;
    double stuck_after;
    bool flag_after;
    int count_after;
    Centre last_center_after;
    CountingOutcome outcome;  // held, stuck, jump, warm-up, cool-down
};

TEST_F(CounterTest, WorkedExampleFrameByFrame) {
    const Centre none;
    const std::vector<ExampleFrame> frames = {
        {'A',
         0.10,
         true,
         PixelPoint{330, 240},
         0.0,
         true,
         0,
         none,
         {true, false, false, false, false}},
        {'B',
         0.13,
         true,
         PixelPoint{330, 240},
         0.13,
         true,
         0,
         none,
         {true, false, false, false, false}},
        {'C', 0.40, false, none, 0.13, false, 0, none, {false, false, false, true, false}},
        {'D', 0.43, false, none, 0.0, false, 0, none, {false, false, false, true, false}},
        {'E',
         1.50,
         true,
         PixelPoint{300, 200},
         0.0,
         true,
         0,
         PixelPoint{300, 200},
         {false, false, false, true, false}},
        {'F', 1.60, false, none, 1.60, false, 0, none, {false, false, false, true, false}},
        {'G',
         3.00,
         true,
         PixelPoint{320, 180},
         0.0,
         true,
         1,
         PixelPoint{320, 180},
         {false, false, false, false, false}},
        {'H',
         3.02,
         true,
         PixelPoint{320, 220},
         3.02,
         true,
         1,
         PixelPoint{320, 220},
         {false, false, false, false, true}},
        {'I',
         3.05,
         true,
         PixelPoint{321, 300},
         3.02,
         true,
         2,
         PixelPoint{321, 300},
         {false, false, true, false, false}},
        {'J', 3.10, false, none, 3.02, false, 2, none, {false, false, false, false, false}},
        {'K', 3.13, false, none, 0.0, false, 2, none, {false, false, false, false, false}},
    };
    // start_clear() is not used here, since frames A and B check the hold itself: the marker is
    // present from the start and must not count.
    counter.start_measurement(0.0);
    for (const ExampleFrame& e : frames) {
        SCOPED_TRACE(std::string("frame ") + e.name);
        const CountingOutcome out = step(frame_with(e.marker, e.centre), e.time);
        EXPECT_EQ(out.held, e.outcome.held);
        EXPECT_EQ(out.stuck_warning, e.outcome.stuck_warning);
        EXPECT_EQ(out.jump_rearm, e.outcome.jump_rearm);
        EXPECT_EQ(out.is_warmup, e.outcome.is_warmup);
        EXPECT_EQ(out.is_in_cooldown, e.outcome.is_in_cooldown);
        EXPECT_EQ(f().stuck_start_time, e.stuck_after);
        EXPECT_EQ(f().is_marker_in_roi, e.flag_after);
        EXPECT_EQ(f().sensor_count, e.count_after);
        EXPECT_EQ(f().last_center, e.last_center_after);
        // A and B still wait; C is the first frame without the marker and ends the wait for the
        // rest of the run.
        EXPECT_EQ(f().wait_for_clear, e.name < 'C');
        EXPECT_EQ(counted.size(), static_cast<std::size_t>(e.count_after));
        if (e.name == 'G') {
            EXPECT_EQ(f().total_rotations, 0.5);
            EXPECT_EQ(f().total_distance_m, 0.6283185307179586);
            EXPECT_EQ(f().last_count_time, 3.00);
        }
        // Two counts of 0.5 make one rotation. The unsaved amounts equal the totals because
        // nothing has called clear_unsaved().
        if (e.name >= 'I') {
            EXPECT_EQ(f().total_rotations, 1.0);
            EXPECT_EQ(f().total_distance_m, 1.2566370614359172);
            EXPECT_EQ(f().unsaved_rotations, 1.0);
            EXPECT_EQ(f().unsaved_distance_m, 1.2566370614359172);
            EXPECT_EQ(f().last_count_time, 3.05);
        }
    }
    // Each count hands on its frame's time and what it added.
    ASSERT_EQ(counted.size(), 2u);
    for (std::size_t i = 0; i < counted.size(); ++i) {
        EXPECT_EQ(counted[i].time, i == 0 ? 3.00 : 3.05);
        EXPECT_EQ(counted[i].rotations, 0.5);
        EXPECT_EQ(counted[i].distance_m, 0.6283185307179586);
    }
}

TEST_F(CounterTest, WarmupEndsExactlyTwoSecondsAfterTheStart) {
    start_clear(100.0);
    EXPECT_TRUE(step(marker_at({300, 200}), 101.9375).is_warmup);
    EXPECT_EQ(f().sensor_count, 0);
    // The entry refused during warm-up still set the flag. Without this empty frame the marker at
    // 102.0 would be the same entry and would not count.
    step(empty_frame(), 101.96875);
    const CountingOutcome out = step(marker_at({300, 200}), 102.0);
    EXPECT_FALSE(out.is_warmup);
    EXPECT_EQ(f().sensor_count, 1);
}

TEST_F(CounterTest, MarkerInTheRegionAtTheStartIsNotCounted) {
    counter.start_measurement(100.0);
    // The frames at 102.0 to 102.75 lie past the two-second warm-up, so only the wait for a clear
    // region can be holding the count back.
    for (double t = 102.0; t < 103.0; t += 0.25)
        EXPECT_TRUE(step(marker_at({300, 200}), t).held);
    EXPECT_EQ(f().sensor_count, 0);
    step(empty_frame(), 103.0);
    step(marker_at({300, 200}), 103.25);
    EXPECT_EQ(f().sensor_count, 1);
}

TEST_F(CounterTest, CooldownEndsExactlyAtMinInterval) {
    settings.min_interval_ms = 250;
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    step(empty_frame(), 104.125);
    // 0.1875 s after the count at 104.0, which is less than the 0.25 s interval.
    const CountingOutcome early = step(marker_at({300, 200}), 104.1875);
    EXPECT_TRUE(early.is_in_cooldown);
    EXPECT_EQ(f().sensor_count, 1);
    EXPECT_TRUE(f().is_marker_in_roi);  // the entry is used up
    // The interval is over at 104.25, but the marker never left, so there is no new entry to
    // count.
    step(marker_at({300, 200}), 104.25);
    EXPECT_EQ(f().sensor_count, 1);
    step(empty_frame(), 104.3125);
    const CountingOutcome on_time = step(marker_at({300, 200}), 104.5625);
    EXPECT_FALSE(on_time.is_in_cooldown);
    EXPECT_EQ(f().sensor_count, 2);
    EXPECT_EQ(f().last_count_time, 104.5625);

    // Exactly min_interval after the count, a new entry counts.
    step(empty_frame(), 104.625);
    // 104.8125 - 104.5625 is exactly 0.25 s, so the limit itself is already outside the cool-down.
    step(marker_at({300, 200}), 104.8125);
    EXPECT_EQ(f().sensor_count, 3);
}

TEST_F(CounterTest, MinIntervalZeroMeansNoCooldown) {
    settings.min_interval_ms = 0;
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    // All three frames share one time: zero seconds since the count is not less than an interval
    // of zero, so the second entry counts.
    step(empty_frame(), 104.0);
    const CountingOutcome out = step(marker_at({300, 200}), 104.0);
    EXPECT_FALSE(out.is_in_cooldown);
    EXPECT_EQ(f().sensor_count, 2);
}

TEST_F(CounterTest, MarkerCountBelowOneCountsWholeTurns) {
    for (const int markers : {0, -3}) {
        // A fresh counter for each value keeps the totals apart; it is built without a callback,
        // which counting must tolerate.
        RotationCounter c;
        settings.marker_count = markers;
        c.start_measurement(100.0);
        c.step(empty_frame(), settings, 100.5);
        c.step(marker_at({300, 200}), settings, 103.0);
        // Zero and negative marker counts act like one marker, so a single count adds a whole turn
        // and the full circumference, about 1.257 m.
        EXPECT_EQ(c.fields().total_rotations, 1.0);
        EXPECT_EQ(c.fields().total_distance_m, 40.0 * 3.141592653589793 / 100.0);
    }
}

// The second sighting after a counted one at (300, 200) and 104.0; count_after includes that first
// count, so 1 means the second added nothing.
struct JumpCase {
    const char* name;
    PixelPoint second;
    double second_time;
    bool jump;
    int count_after;
};

class JumpTest : public CounterTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(JumpTest, JumpsBeyondHalfTheSensorSizeRearm) {
    const JumpCase c = GetParam();
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    const CountingOutcome out = step(marker_at(c.second), c.second_time);
    EXPECT_EQ(out.jump_rearm, c.jump);
    EXPECT_EQ(f().sensor_count, c.count_after);
    EXPECT_TRUE(f().is_marker_in_roi);
    // The kept centre moves to the new position even when the step was no jump, so the next
    // distance is measured from the latest sighting.
    EXPECT_EQ(f().last_center, c.second);
}

// The diagonal case moves 45 and 60 pixels, exactly 75 in all, and the limit is strict. One more
// pixel sideways gives about 75.007, a jump. The same move after 15.625 ms falls inside the 30 ms
// cool-down and is not even reported as a jump.
INSTANTIATE_TEST_SUITE_P(
    Distances, JumpTest,
    ::testing::Values(JumpCase{"exactly75", {375, 200}, 104.0625, false, 1},
                      JumpCase{"exactly75Diagonal", {345, 260}, 104.0625, false, 1},
                      JumpCase{"above75", {375, 201}, 104.0625, true, 2},
                      JumpCase{"above75InCooldown", {375, 201}, 104.015625, false, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(CounterTest, JumpDuringWarmupRearmsWithoutCounting) {
    start_clear(100.0);
    step(marker_at({300, 200}), 100.5);
    // A move of 100 pixels re-arms, but the same frame uses the new entry up at once: the flag is
    // set again and the warm-up keeps it from counting.
    const CountingOutcome out = step(marker_at({400, 200}), 100.75);
    EXPECT_TRUE(out.jump_rearm);
    EXPECT_TRUE(out.is_warmup);
    EXPECT_EQ(f().sensor_count, 0);
    EXPECT_TRUE(f().is_marker_in_roi);
}

TEST_F(CounterTest, JumpOnAFrameWithoutMarkerOnlyClears) {
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    // The centre is 100 pixels away, so the jump is reported, but without a marker there is no
    // entry to count and the kept centre is dropped.
    const CountingOutcome out = step(frame_with(false, PixelPoint{400, 200}), 104.0625);
    EXPECT_TRUE(out.jump_rearm);
    EXPECT_EQ(f().sensor_count, 1);
    EXPECT_FALSE(f().is_marker_in_roi);
    EXPECT_FALSE(f().last_center.has_value());
}

TEST_F(CounterTest, FrameWithoutCentreKeepsLastCenter) {
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    // No distance can be measured without a centre, so the flag stays set and the old position
    // remains the reference for the next frame.
    step(frame_with(true, std::nullopt), 104.0625);
    EXPECT_EQ(f().last_center, (PixelPoint{300, 200}));
    // 80 pixels from the kept centre: a jump.
    EXPECT_TRUE(step(marker_at({380, 200}), 104.125).jump_rearm);
    EXPECT_EQ(f().sensor_count, 2);
}

TEST_F(CounterTest, StuckTimerStartsOnTheNextFrameAndWarnsAfterStrictlyOneSecond) {
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    EXPECT_EQ(f().stuck_start_time, 0.0);  // not on the entry frame itself
    step(marker_at({300, 200}), 104.25);
    EXPECT_EQ(f().stuck_start_time, 104.25);
    // Exactly 1.0 s after the timer started at 104.25 gives no warning; the next frame, at 1.0625
    // s, does.
    EXPECT_FALSE(step(marker_at({300, 200}), 105.25).stuck_warning);
    EXPECT_TRUE(step(marker_at({300, 200}), 105.3125).stuck_warning);
    // The frame that clears the region still began with the flag set.
    EXPECT_TRUE(step(empty_frame(), 105.375).stuck_warning);
    // This frame begins with the flag clear, which is what sets the timer back to zero.
    EXPECT_FALSE(step(empty_frame(), 105.4375).stuck_warning);
    EXPECT_EQ(f().stuck_start_time, 0.0);
    EXPECT_EQ(f().sensor_count, 1);
}

TEST_F(CounterTest, StartAndResetSetTheirFields) {
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    step(marker_at({300, 200}), 104.25);
    counter.reset_stats();
    EXPECT_EQ(f().sensor_count, 0);
    EXPECT_EQ(f().total_rotations, 0.0);
    EXPECT_EQ(f().unsaved_distance_m, 0.0);
    EXPECT_EQ(f().last_count_time, 0.0);
    // Clearing the flag while the marker is still there is what lets the next frame count.
    EXPECT_FALSE(f().is_marker_in_roi);
    EXPECT_EQ(f().stuck_start_time, 104.25);  // left as it was
    // The marker still in the region counts as a new entry.
    step(marker_at({300, 200}), 104.5);
    EXPECT_EQ(f().sensor_count, 1);

    counter.start_measurement(200.0);
    EXPECT_TRUE(f().wait_for_clear);
    EXPECT_FALSE(f().is_marker_in_roi);
    EXPECT_FALSE(f().last_center.has_value());
    EXPECT_EQ(f().measurement_start_time, 200.0);
    EXPECT_EQ(f().sensor_count, 1);  // totals carry over
    EXPECT_EQ(f().total_rotations, 0.5);
    // Only the unsaved amounts go to zero; the totals stay.
    counter.clear_unsaved();
    EXPECT_EQ(f().unsaved_rotations, 0.0);
    EXPECT_EQ(f().total_rotations, 0.5);
}

TEST_F(CounterTest, ResumingAfterAnOutageWaitsAndWarmsUpAgainKeepingTheStartAndTotals) {
    start_clear(100.0);
    step(marker_at({300, 200}), 104.0);
    ASSERT_EQ(f().sensor_count, 1);
    // The picture stopped with the marker in the region; it comes back 30 s later, the marker
    // still there.
    counter.resume_measurement(134.0);
    // The start of the measurement and the start of the warm-up are separate fields, so resuming
    // can repeat the warm-up without moving the start.
    EXPECT_EQ(f().measurement_start_time, 100.0);
    EXPECT_EQ(f().warmup_start_time, 134.0);
    EXPECT_TRUE(f().wait_for_clear);
    EXPECT_FALSE(f().last_center.has_value());
    EXPECT_EQ(f().stuck_start_time, 0.0);
    EXPECT_TRUE(step(marker_at({300, 200}), 134.1).held);
    EXPECT_FALSE(step(empty_frame(), 134.2).held);
    // Within the new warm-up an entry is not counted; after it, it is.
    EXPECT_TRUE(step(marker_at({300, 200}), 135.0).is_warmup);
    // Frees the entry used up at 135.0, so that the marker at 136.1, 2.1 s after resuming, is a
    // new one.
    step(empty_frame(), 135.5);
    EXPECT_FALSE(step(marker_at({300, 200}), 136.1).is_warmup);
    EXPECT_EQ(f().sensor_count, 2);
    // The 0.5 from before the outage is still unsaved and joins the 0.5 counted after it.
    EXPECT_EQ(f().unsaved_rotations, 1.0);
}

}  // namespace
}  // namespace velkarin
