// The activity log (writing, repairing, reading back), the minutes of a measurement, the
// speed figures and the night summary, on an injected wall clock in a fixed time zone. The
// appends that a file size limit stops part-way are in test_activity_posix.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/activity/activity_recorder.h"
#include "core/activity/activity_tracker.h"
#include "core/activity/chart_data.h"
#include "core/activity/night_summary.h"
#include "core/activity/speed_meter.h"
#include "core/common/local_time.h"
#include "tests/history/activity_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

using namespace velkarin;
using std::chrono::seconds;
using std::chrono::system_clock;
using velkarin::testing::ActivityFiles;
using velkarin::testing::GERMANY;
using velkarin::testing::JAPAN;
using velkarin::testing::StdoutCapture;
using velkarin::testing::TestClocks;
using velkarin::testing::TimeZone;
using velkarin::testing::utc;

TEST(ActivityTime, LocalTimeWithItsOffsetKeepsTheNightOfAClockChangeInOrder) {
    TimeZone zone(GERMANY);
    using namespace std::chrono;
    const auto night = sys_days(year{2026} / October / 25);
    // 02:30 comes twice: first in summer time, an hour later in winter time.
    EXPECT_EQ(format_local_iso8601(night + 0h + 30min), "2026-10-25T02:30:00+02:00");
    EXPECT_EQ(format_local_iso8601(night + 1h + 30min), "2026-10-25T02:30:00+01:00");
    TimeZone japan(JAPAN);
    EXPECT_EQ(format_local_iso8601(utc(22, 16, 0)), "2026-12-15T07:16:00+09:00");
    EXPECT_EQ(local_date(utc(22, 16, 0)), year{2026} / December / 15);
    TimeZone newfoundland("NST3:30");  // west of Greenwich, half an hour
    EXPECT_EQ(format_local_iso8601(utc(22, 16, 0)), "2026-12-14T18:46:00-03:30");
}

TEST(ActivityLine, FullPrecisionNumbersAndExactEntries) {
    TimeZone zone(JAPAN);
    ActivityMinute minute;
    minute.end = utc(22, 16, 0);
    minute.entries = 12;
    minute.rotations = 6.0;
    minute.distance_m = 12 * 0.6283185307179586;
    minute.no_picture_s = 0.0;
    EXPECT_EQ(activity_line_text(minute), "2026-12-15T07:16:00+09:00,12,6,7.5398223686155035,0");

    ActivityLine line;
    ASSERT_TRUE(parse_activity_line(activity_line_text(minute), line));
    EXPECT_EQ(line.entries, 12);
    EXPECT_EQ(line.distance_m, minute.distance_m);
    EXPECT_EQ(line.time.offset_minutes, 540);

    for (const char* bad :
         {"", "2026-12-15T07:16:00+09:00,12,6,7.5", "2026-12-15T07:16:00,1,1,1,0",
          "2026-12-15T07:16:00+09:00,1,1,1,0,9", "2026-13-15T07:16:00+09:00,1,1,1,0",
          "2026-12-15T07:16:00+09:00,x,1,1,0", "2026-12-15T07:16:00+09:00,-1,1,1,0",
          "2026-12-15T07:16:00+09:00,1,1,,0", "2026-12-15 07:16:00+09:00,1,1,1,0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_activity_line(bad, line));
    }
}

TEST_F(ActivityFiles, AppendWritesTheHeaderOnceAndCutsBackALineCutShort) {
    const std::string header = "time,entries,rotations,distance_m,no_picture_s\n";
    std::string error;
    std::size_t written = 0;
    ASSERT_TRUE(
        append_activity_lines(log(), {"2026-12-15T07:16:00+09:00,1,0.5,0.6,0"}, written, error));
    EXPECT_EQ(written, 1u);
    ASSERT_TRUE(append_activity_lines(
        log(), {"2026-12-15T07:17:00+09:00,2,1,1.2,0", "2026-12-15T07:18:00+09:00,3,1.5,1.8,0"},
        written, error));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(slurp(log()), header +
                                "2026-12-15T07:16:00+09:00,1,0.5,0.6,0\n"
                                "2026-12-15T07:17:00+09:00,2,1,1.2,0\n"
                                "2026-12-15T07:18:00+09:00,3,1.5,1.8,0\n");

    // A crash or a full disk cut the last line short: it is cut back to the line before it
    // before anything is appended.
    const std::string line = "2026-12-15T07:19:00+09:00,4,2,2.4,0\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"a cut data line", header + line + "2026-12-15T07:20:00+09:0", header + line + line},
        {"a cut CRLF line", header + "2026-12-15T07:19:00+09:00,4,2,2.4,0\r\n2026-12",
         header + "2026-12-15T07:19:00+09:00,4,2,2.4,0\r\n" + line},
        {"a cut header", "time,entries,rot", header + line},
        {"an empty file", "", header + line},
        {"a line break alone", "\n", "\n" + line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(log(), c.before);
        ASSERT_TRUE(append_activity_lines(log(), {line.substr(0, line.size() - 1)}, written, error))
            << error;
        EXPECT_EQ(written, 1u);
        EXPECT_EQ(slurp(log()), c.after);
    }
}

TEST_F(ActivityFiles, ReadingSkipsMalformedAndPartialLinesAndToleratesCrLf) {
    put(log(),
        "time,entries,rotations,distance_m,no_picture_s\r\n"
        "2026-12-15T07:16:00+09:00,1,0.5,0.6,0\r\n"
        "garbage\n"
        "\n"
        "2026-12-15T07:17:00+09:00,2,1,1.2,0\n"
        "2026-12-15T07:18:00+09:00,3,1.5");
    EXPECT_EQ(read_lines(), (std::vector<std::string>{"2026-12-15 07:16:00 +540 1 0.5 0.6",
                                                      "2026-12-15 07:17:00 +540 2 1 1.2"}));
    EXPECT_EQ(skipped, 2u);

    std::filesystem::remove(log());
    EXPECT_TRUE(read_lines().empty());  // a missing log is an empty one

    std::filesystem::create_directory(log());
    ActivityReadStats stats;
    std::string error;
    EXPECT_FALSE(read_activity_log(
        log(), [](const ActivityLine&) {}, stats, error));
    EXPECT_NE(error.find("activity.csv"), std::string::npos) << error;
}

TEST_F(ActivityFiles, LinesAcrossTheReadsChunksReadAsInOne) {
    // Some three chunks of lines of varying lengths, CRLF and LF, with malformed and blank
    // lines among them, after a first line of `shift` bytes that moves the chunks' borders
    // through every position of the lines (the line break of a CRLF among them).
    for (std::size_t shift = 0; shift <= 80; ++shift) {
        SCOPED_TRACE(shift);
        std::string content = std::string(shift, 'x') + "\n" + ACTIVITY_HEADER + "\r\n";
        std::vector<std::string> expected;
        std::size_t malformed = shift > 0 ? 1 : 0;
        for (int i = 0; content.size() < 3 * ACTIVITY_READ_CHUNK; ++i) {
            const int minute = i % 60;
            const long long entries = (i * 7919LL) % 100000;
            content += "2026-12-15T07:" + std::string(minute < 10 ? "0" : "") +
                       std::to_string(minute) + ":00+09:00," + std::to_string(entries) + "," +
                       std::to_string(entries / 2) + ",0.5,0" + (i % 3 == 0 ? "\r\n" : "\n");
            char text[64];
            std::snprintf(text, sizeof text, "2026-12-15 07:%02d:00 +540 %lld %g %g", minute,
                          entries, static_cast<double>(entries / 2), 0.5);
            expected.push_back(text);
            if (i % 97 == 0) {
                content += "2026-12-15T07:00:00+09:00,1\n";
                ++malformed;
            }
            if (i % 89 == 0)
                content += "\n";
        }
        content += "2026-12-15T08:00:00+09:00,1,0.5";  // cut short
        put(log(), content);
        EXPECT_EQ(read_lines(), expected);
        EXPECT_EQ(skipped, malformed + 1);
    }
}

TEST_F(ActivityFiles, AnOverlongLineIsSkippedWithoutBeingKept) {
    const std::string line = "2026-12-15T07:16:00+09:00,1,0.5,0.6,0\n";
    // A line as long as the limit allows is only malformed; longer ones are skipped however
    // they hold a well-formed line's text, across chunks or not, also when cut short at the end.
    const std::string padded =
        "2026-12-15T07:17:00+09:00,2,1,1." + std::string(ACTIVITY_LINE_MAX, '0') + "2,0\n";
    put(log(), std::string(ACTIVITY_LINE_MAX, 'x') + "\n" + line + padded +
                   std::string(3 * ACTIVITY_READ_CHUNK, 'y') + "\n" + line +
                   std::string(2 * ACTIVITY_READ_CHUNK, 'z'));
    EXPECT_EQ(read_lines(), (std::vector<std::string>{"2026-12-15 07:16:00 +540 1 0.5 0.6",
                                                      "2026-12-15 07:16:00 +540 1 0.5 0.6"}));
    EXPECT_EQ(skipped, 4u);
}

TEST_F(ActivityFiles, OneLinePerClockAlignedMinuteWithThePartialFirstAndLastMinutes) {
    TimeZone zone(JAPAN);
    TestClocks clocks(utc(22, 15, 20));
    system_clock::time_point& now = clocks.wall;
    ActivityRecorder recorder(log(), clocks.timing());
    recorder.start();
    EXPECT_EQ(recorder.next_minute_end(), utc(22, 16, 0));
    now = utc(22, 15, 30);
    EXPECT_TRUE(recorder.add_entry(0.5, 0.625).empty());
    now = utc(22, 16, 10);
    EXPECT_EQ(recorder.add_entry(0.5, 0.625).size(), 1u);  // closes 07:16 first
    EXPECT_TRUE(recorder.add_entry(0.5, 0.625).empty());
    now = utc(22, 18, 5);
    const std::vector<ActivityMinute> closed = recorder.advance();  // 07:17 and an idle 07:18
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].entries, 2);
    EXPECT_EQ(closed[1].entries, 0);
    now = utc(22, 18, 25);
    recorder.picture_lost();  // still lost at the stop
    now = utc(22, 18, 29) + std::chrono::milliseconds(500);
    EXPECT_EQ(recorder.stop().size(), 1u);
    EXPECT_FALSE(recorder.running());
    now = utc(22, 19, 30);
    EXPECT_TRUE(recorder.add_entry(0.5, 0.625).empty());  // not measuring: nothing
    EXPECT_TRUE(recorder.advance().empty());

    EXPECT_EQ(slurp(log()),
              "time,entries,rotations,distance_m,no_picture_s\n"
              "2026-12-15T07:16:00+09:00,1,0.5,0.625,0\n"
              "2026-12-15T07:17:00+09:00,2,1,1.25,0\n"
              "2026-12-15T07:18:00+09:00,0,0,0,0\n"
              "2026-12-15T07:19:00+09:00,0,0,0,4.5\n");
}

TEST_F(ActivityFiles, TimeWithoutAPictureIsSplitOverTheMinutesItCrosses) {
    TimeZone zone(JAPAN);
    TestClocks clocks(utc(22, 15, 20));
    system_clock::time_point& now = clocks.wall;
    ActivityRecorder recorder(log(), clocks.timing());
    EXPECT_TRUE(recorder.picture_back().empty());  // not measuring: nothing
    recorder.start();
    now = utc(22, 15, 50);
    EXPECT_TRUE(recorder.picture_lost().empty());
    now = utc(22, 16, 20);
    // A failed retry keeps the outage's start; 07:16 closes first, with 10 s.
    EXPECT_EQ(recorder.picture_lost().size(), 1u);
    now = utc(22, 17, 10);
    EXPECT_EQ(recorder.advance().size(), 1u);  // 07:17 with the whole minute
    now = utc(22, 18, 25);
    EXPECT_EQ(recorder.picture_back().size(), 1u);  // 07:18 closes first, then 25 s in 07:19
    recorder.add_entry(0.5, 0.625);
    EXPECT_TRUE(recorder.picture_back().empty());  // nothing lost: nothing added
    now = utc(22, 18, 40);
    recorder.stop();

    EXPECT_EQ(slurp(log()),
              "time,entries,rotations,distance_m,no_picture_s\n"
              "2026-12-15T07:16:00+09:00,0,0,0,10\n"
              "2026-12-15T07:17:00+09:00,0,0,0,60\n"
              "2026-12-15T07:18:00+09:00,0,0,0,60\n"
              "2026-12-15T07:19:00+09:00,1,0.5,0.625,25\n");
}

TEST_F(ActivityFiles, LinesThatCannotBeWrittenAreKeptWithTheStartHourlyRemindersAndTheEnd) {
    TimeZone zone(JAPAN);
    const std::filesystem::path folder = dir / "later";
    TestClocks clocks(utc(22, 15, 0));
    system_clock::time_point& now = clocks.wall;
    ActivityRecorder recorder(folder / "activity.csv", clocks.timing());
    recorder.start();
    recorder.add_entry(0.5, 0.625);
    StdoutCapture out;
    // Every minute fails for 2.5 hours: the first failure and two hourly reminders.
    for (int minute = 16; minute <= 165; ++minute) {
        now = utc(22, 0, 0) + std::chrono::minutes(minute);
        recorder.advance();
    }
    std::filesystem::create_directory(folder);
    now = utc(22, 0, 0) + std::chrono::minutes(165) + seconds(30);
    recorder.stop();
    const std::string console = out.take();
    std::istringstream lines(console);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);)
        printed.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(printed,
              (std::vector<std::string>{"Activity log error", "Activity log error",
                                        "Activity log error", "Activity log written again"}))
        << console;

    // Every minute kept is written once, in order.
    const std::string log_text = slurp(folder / "activity.csv");
    EXPECT_EQ(log_text.rfind("time,entries,rotations,distance_m,no_picture_s\n"
                             "2026-12-15T07:16:00+09:00,1,0.5,0.625,0\n"
                             "2026-12-15T07:17:00+09:00,0,0,0,0\n",
                             0),
              0u);
    EXPECT_EQ(std::count(log_text.begin(), log_text.end(), '\n'), 1 + 151);
    EXPECT_NE(log_text.find("2026-12-15T09:46:00+09:00,0,0,0,0\n"), std::string::npos);
}

namespace {

// Entry times from `first` to `last` seconds, `step` apart.
std::vector<double> times(double first, double last, double step) {
    std::vector<double> t;
    for (double s = first; s <= last; s += step)
        t.push_back(s);
    return t;
}

}  // namespace

TEST(SpeedMeter, FiguresFromKnownEntryTimes) {
    // 0.5 m entries; km/h = metres / window seconds * 3.6.
    struct Case {
        const char* name;
        std::vector<double> entry_times;  // seconds after the start
        double now;
        double expected_kmh;
    };
    const Case cases[] = {
        {"at the start", {}, 0.0, 0.0},
        {"steady, one entry a second for two minutes", times(1, 120, 1.0), 120.0,
         60 * 0.5 / 60 * 3.6},
        {"shorter than a minute since the start",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         10.0,
         10 * 0.5 / 10 * 3.6},
        {"stopping: the last entry 30 s ago", times(1, 90, 1.0), 120.0, 30 * 0.5 / 60 * 3.6},
        {"speeding up: two a second in the last 20 s",
         [] {
             std::vector<double> t = times(41, 100, 1.0);
             const std::vector<double> faster = times(100.5, 120, 0.5);
             t.insert(t.end(), faster.begin(), faster.end());
             return t;
         }(),
         120.0, (40 + 40) * 0.5 / 60 * 3.6},
        {"idle for a minute", {10, 20, 30}, 90.0, 0.0},
        {"an entry exactly 60 s ago has left the window", {30}, 90.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeedMeter meter;
        meter.start(1000.0);
        for (const double t : c.entry_times)
            meter.add_entry(1000.0 + t, 0.5);
        EXPECT_NEAR(meter.current_kmh(1000.0 + c.now), c.expected_kmh, 1e-9);
    }
}

TEST(SpeedMeter, TheBestIsNeverBelowAFigureShownSinceTheStart) {
    // 0.5 m entries: one a second for two minutes, then two a second for 20 s, then none. The
    // card reads the figure every 50 ms in between, as the window's timer and entries do.
    std::vector<double> entry_times = times(1, 120, 1.0);
    const std::vector<double> faster = times(120.5, 140, 0.5);
    entry_times.insert(entry_times.end(), faster.begin(), faster.end());
    SpeedMeter meter;
    meter.start(0.0);
    std::size_t next = 0;
    double highest_shown = 0.0;
    for (int tick = 0; tick <= 4000; ++tick) {
        const double now = tick * 0.05;
        for (; next < entry_times.size() && entry_times[next] <= now; ++next)
            meter.add_entry(entry_times[next], 0.5);
        const double shown = meter.current_kmh(now);
        highest_shown = std::max(highest_shown, shown);
        ASSERT_GE(meter.best_kmh(), shown) << "at " << now << " s";
    }
    // The highest figure: the last 60 s before 140 s hold 40 + 40 entries.
    EXPECT_NEAR(meter.best_kmh(), 80 * 0.5 / 60 * 3.6, 1e-9);
    EXPECT_DOUBLE_EQ(meter.best_kmh(), highest_shown);
    EXPECT_EQ(meter.current_kmh(200.0), 0.0);

    // A new start clears both; the next entry sets the best again.
    meter.start(200.0);
    EXPECT_EQ(meter.current_kmh(200.0), 0.0);
    EXPECT_EQ(meter.best_kmh(), 0.0);
    meter.add_entry(204.0, 0.5);
    EXPECT_NEAR(meter.best_kmh(), 0.5 / 4 * 3.6, 1e-9);
    EXPECT_NEAR(meter.current_kmh(205.0), 0.5 / 5 * 3.6, 1e-9);  // falls until the next entry
    EXPECT_NEAR(meter.best_kmh(), 0.5 / 4 * 3.6, 1e-9);
}

TEST(SpeedMeter, AnEntryRightAfterAResetIsNoSpike) {
    // A wheel at 1 entry a second (1.8 km/h with 0.5 m entries) reset 100 s into a measurement:
    // the entry 50 ms after the reset reads over the window from the start, as the next ones do.
    SpeedMeter meter;
    meter.start(0.0);
    for (const double t : times(1, 100, 1.0))
        meter.add_entry(t, 0.5);
    meter.reset();
    EXPECT_EQ(meter.current_kmh(100.0), 0.0);
    EXPECT_EQ(meter.best_kmh(), 0.0);
    meter.add_entry(100.05, 0.5);
    EXPECT_NEAR(meter.best_kmh(), 0.5 / 60 * 3.6, 1e-9);
    for (const double t : times(101, 200, 1.0))
        meter.add_entry(t, 0.5);
    // At 160 s the window holds the entry at 100.05 s and the 60 from 101 s on.
    EXPECT_NEAR(meter.best_kmh(), 61 * 0.5 / 60 * 3.6, 1e-9);
}

TEST(NightSummary, LineFromTheMeasurementsMinutes) {
    TimeZone zone(JAPAN);
    NightFigures night;
    night.start = utc(13, 3, 50);  // 22:03:50
    night.end = utc(21, 15, 10);   // 06:15:10 the next morning
    ActivityMinute idle;
    ActivityMinute busy;
    busy.entries = 100;
    busy.rotations = 50;
    busy.distance_m = 62.83185307179586;
    ActivityMinute light;
    light.entries = 20;
    light.rotations = 10;
    light.distance_m = 12.566370614359172;
    for (const ActivityMinute& m : {idle, busy, light, idle, busy})
        night.add(m);
    night.best_kmh = 5.25;  // the speed card's highest figure, as the tracker sets it
    // Average over the three active minutes: 138.23 m / 180 s.
    EXPECT_EQ(night_summary_line(night),
              "測定まとめ: 22:03〜06:15 (8時間12分), 活動 3分, 回転数 110.0, 距離 138.23m, "
              "平均 2.8 km/h, 最高 5.2 km/h");

    NightFigures empty;
    empty.start = utc(13, 3, 0);
    empty.end = utc(13, 3, 40);
    EXPECT_EQ(night_summary_line(empty),
              "測定まとめ: 22:03〜22:03 (0時間0分), 活動 0分, 回転数 0.0, 距離 0.00m, "
              "平均 0.0 km/h, 最高 0.0 km/h");
}

TEST_F(ActivityFiles, TrackerFeedsTheLogTheSpeedAndTheSummary) {
    TimeZone zone(JAPAN);
    TestClocks clocks(utc(13, 0, 30));
    system_clock::time_point& now = clocks.wall;
    ActivityTracker tracker(log(), clocks.timing());
    EXPECT_EQ(tracker.stop(), "");  // not measuring
    tracker.start(100.0);
    EXPECT_EQ(tracker.until_next_minute(), std::chrono::milliseconds(30000));
    for (int i = 0; i < 24; ++i)
        tracker.add_entry(101.0 + i, 0.5, 0.625);
    // One entry a second from the start: the figure was 2.25 km/h at every entry.
    EXPECT_DOUBLE_EQ(tracker.best_kmh(), 0.625 * 3.6);
    now = utc(13, 1, 10);
    tracker.tick();  // 22:01 closes
    EXPECT_NEAR(tracker.current_kmh(140.0), 15.0 / 40 * 3.6, 1e-9);
    EXPECT_DOUBLE_EQ(tracker.best_kmh(), 0.625 * 3.6);
    tracker.reset();
    EXPECT_EQ(tracker.best_kmh(), 0.0);
    EXPECT_EQ(tracker.current_kmh(140.0), 0.0);
    // The window still runs from the start: 50 s back at 150 s.
    tracker.add_entry(150.0, 0.5, 0.625);
    EXPECT_NEAR(tracker.best_kmh(), 0.625 / 50 * 3.6, 1e-9);
    now = utc(13, 1, 58);
    tracker.picture_lost();
    now = utc(13, 2, 0);
    tracker.picture_back();  // closes 22:02 with the 2 s
    tracker.picture_lost();
    now = utc(13, 2, 30);  // stopped during the outage: 30 s in 22:03
    // The summary covers the whole measurement, the reset notwithstanding.
    EXPECT_EQ(tracker.stop(),
              "測定まとめ: 22:00〜22:02 (0時間2分), 活動 2分, 回転数 12.5, 距離 15.62m, "
              "平均 0.5 km/h, 最高 2.2 km/h");
    EXPECT_FALSE(tracker.running());
    // After the stop the card's speed is 0; its best stays until the next start.
    EXPECT_EQ(tracker.current_kmh(150.5), 0.0);
    EXPECT_NEAR(tracker.best_kmh(), 0.625 / 50 * 3.6, 1e-9);
    tracker.start(200.0);
    EXPECT_EQ(tracker.best_kmh(), 0.0);
    tracker.stop();
    EXPECT_EQ(slurp(log()),
              "time,entries,rotations,distance_m,no_picture_s\n"
              "2026-12-14T22:01:00+09:00,24,12,15,0\n"
              "2026-12-14T22:02:00+09:00,1,0.5,0.625,2\n"
              "2026-12-14T22:03:00+09:00,0,0,0,30\n"
              "2026-12-14T22:03:00+09:00,0,0,0,0\n");
}

namespace {

// A wheel at 1.1 km/h on `clocks`, as the window drives the tracker: an entry of 0.5 turns
// every 2 s and a tick every second, for `seconds` more seconds; `t` is the counting time.
constexpr double METRES_AT_1_1_KMH = 1.1 / 3.6 * 2;
void run_wheel(ActivityTracker& tracker, TestClocks& clocks, double& t, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        clocks.wall += std::chrono::seconds(1);
        t += 1.0;
        tracker.tick();
        if (static_cast<long long>(t) % 2 == 0)
            tracker.add_entry(t, 0.5, METRES_AT_1_1_KMH);
    }
}

std::vector<ActivityLine> log_lines(const std::filesystem::path& log) {
    std::vector<ActivityLine> lines;
    ActivityReadStats stats;
    std::string error;
    EXPECT_TRUE(read_activity_log(
        log, [&lines](const ActivityLine& line) { lines.push_back(line); }, stats, error))
        << error;
    return lines;
}

}  // namespace

TEST_F(ActivityFiles, AStepOfTheWallClockEndsTheMinuteAndTheMinutesGoOnFromTheNewTime) {
    TimeZone zone(JAPAN);
    using namespace std::chrono;
    const struct {
        const char* name;
        system_clock::duration step;
        const char* summary;
    } cases[] = {
        // The network set the clock of a machine that booted a year in the past.
        {"forward a year", hours(24 * 365),
         "測定まとめ: 22:00〜23:30 (1時間30分), 活動 92分, 回転数 1350.0, 距離 1650.00m, "
         "平均 1.1 km/h, 最高 1.1 km/h"},
        {"back an hour", -hours(1),
         "測定まとめ: 22:00〜22:30 (1時間30分), 活動 92分, 回転数 1350.0, 距離 1650.00m, "
         "平均 1.1 km/h, 最高 1.1 km/h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log());
        TestClocks clocks(utc(13, 0, 0));  // 22:00 JST
        ActivityTracker tracker(log(), clocks.timing());
        double t = 100.0;
        tracker.start(t);
        run_wheel(tracker, clocks, t, 1790);
        tracker.picture_lost();  // an outage of 40 s across the step
        run_wheel(tracker, clocks, t, 11);
        clocks.step(c.step);
        run_wheel(tracker, clocks, t, 29);
        tracker.picture_back();
        run_wheel(tracker, clocks, t, 3570);
        EXPECT_EQ(tracker.stop(), c.summary);

        // 30 minutes, the one cut short by the step, 60 minutes from the new time and the
        // partial last one; none holds more than a minute's entries or time.
        const std::vector<ActivityLine> lines = log_lines(log());
        EXPECT_EQ(lines.size(), 92u);
        long long entries = 0;
        double no_picture_s = 0.0;
        for (const ActivityLine& line : lines) {
            EXPECT_LE(line.entries, 30) << line.time.hour << ":" << line.time.minute;
            EXPECT_LE(line.no_picture_s, 60.0) << line.time.hour << ":" << line.time.minute;
            entries += line.entries;
            no_picture_s += line.no_picture_s;
        }
        EXPECT_EQ(entries, 2700);
        EXPECT_NEAR(no_picture_s, 40.0, 1e-9);
        EXPECT_LT(std::filesystem::file_size(log()), 5000u);
        // The minute the step cut short keeps its own time.
        ASSERT_GE(lines.size(), 31u);
        EXPECT_EQ(lines[30].time.hour * 60 + lines[30].time.minute, 22 * 60 + 31);
        EXPECT_EQ(lines[30].entries, 1);

        // The night picker offers the nights that were measured, and no empty ones between.
        ActivityNights nights;
        for (const ActivityLine& line : lines)
            nights.add(line);
        EXPECT_LE(nights.nights().size(), 2u);
    }
}

TEST_F(ActivityFiles, ASummerTimeChangeIsNoStepAndTheMinutesGoOnWithTheNewOffset) {
    TimeZone zone(GERMANY);
    using namespace std::chrono;
    const struct {
        const char* name;
        system_clock::time_point start;  // five minutes before the change
        std::vector<std::string> times;
        const char* summary;
    } cases[] = {
        {"autumn: 03:00 summer time is 02:00 winter time",
         sys_days(year{2026} / October / 25) + 55min,
         {"2026-10-25T02:56:00+02:00", "2026-10-25T02:57:00+02:00", "2026-10-25T02:58:00+02:00",
          "2026-10-25T02:59:00+02:00", "2026-10-25T02:00:00+01:00", "2026-10-25T02:01:00+01:00",
          "2026-10-25T02:02:00+01:00", "2026-10-25T02:03:00+01:00", "2026-10-25T02:04:00+01:00",
          "2026-10-25T02:05:00+01:00"},
         "測定まとめ: 02:55〜02:04 (0時間9分), 活動 10分, 回転数 142.5, 距離 174.17m, "
         "平均 1.0 km/h, 最高 1.1 km/h"},
        {"spring: 02:00 winter time is 03:00 summer time",
         sys_days(year{2026} / March / 29) + 55min,
         {"2026-03-29T01:56:00+01:00", "2026-03-29T01:57:00+01:00", "2026-03-29T01:58:00+01:00",
          "2026-03-29T01:59:00+01:00", "2026-03-29T03:00:00+02:00", "2026-03-29T03:01:00+02:00",
          "2026-03-29T03:02:00+02:00", "2026-03-29T03:03:00+02:00", "2026-03-29T03:04:00+02:00",
          "2026-03-29T03:05:00+02:00"},
         "測定まとめ: 01:55〜03:04 (0時間9分), 活動 10分, 回転数 142.5, 距離 174.17m, "
         "平均 1.0 km/h, 最高 1.1 km/h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log());
        TestClocks clocks(c.start);
        ActivityTracker tracker(log(), clocks.timing());
        double t = 100.0;
        tracker.start(t);
        run_wheel(tracker, clocks, t, 570);
        EXPECT_EQ(tracker.stop(), c.summary);
        // One line a minute, its time on the offset in force at its end.
        std::vector<std::string> times;
        const std::string text = slurp(log());
        for (std::size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1))
            times.push_back(text.substr(at + 1, text.find(',', at) - at - 1));
        EXPECT_EQ(times, c.times);
        for (const ActivityLine& line : log_lines(log()))
            EXPECT_LE(line.entries, 30);
    }
}
