// The actogram's bins from fixture logs (rows across midnight and clock changes, missing bins,
// every bin width, a shifted day start, long logs) and its two file formats, byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/activity/actogram.h"
#include "core/common/local_time.h"
#include "tests/support/activity_minutes.h"
#include "tests/support/activity_year.h"
#include "tests/support/allocation_peak.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

using namespace velkarin;
using namespace std::chrono;
namespace fs = std::filesystem;
using velkarin::testing::MinuteFigures;
using velkarin::testing::TimeZone;
using velkarin::testing::write_activity_minutes;

namespace {

constexpr CalendarDay DEC_13 = year{2026} / December / 13;
constexpr CalendarDay DEC_14 = year{2026} / December / 14;
constexpr CalendarDay DEC_15 = year{2026} / December / 15;

// "2026-12-14 20:00 +0900". The offset is format_local_iso8601's: the Windows C runtime's %z
// writes the zone's name.
std::string local_text(system_clock::time_point time) {
    std::string offset = format_local_iso8601(time).substr(19);  // "+09:00"
    offset.erase(3, 1);
    return format_local_time(time, "%Y-%m-%d %H:%M ") + offset;
}

class ActogramTest : public velkarin::testing::TempDirTest {
protected:
    // The night fixture, in Japan's time, minute m ending m minutes after 2026-12-14 20:00:
    // one line at 20:00 itself (the day before's row), even minutes with an entry to 22:00, no
    // line to 23:00, lines with 40 of their 60 seconds without a picture to midnight, 31 lines
    // of 2 entries after midnight, 30 empty lines from 01:00, then every minute from 02:00 to
    // 20:00 the next day: 5 entries at 07:15, 20 s without a picture each from 09:00 to 10:00,
    // 7 entries at 20:00, a line of 2000 m at 08:10 that is left out; and one more line at
    // 20:01.
    fs::path night_log() {
        const fs::path log = dir / "activity.csv";
        write_activity_minutes(log, local_hour_start(DEC_14, 20), 1442,
                               [](int m) -> std::optional<MinuteFigures> {
                                   if (m == 0)
                                       return MinuteFigures{100, 0};
                                   if (m <= 120)
                                       return MinuteFigures{m % 2 == 0 ? 1 : 0, 0};
                                   if (m <= 180)
                                       return std::nullopt;
                                   if (m <= 240)
                                       return MinuteFigures{1, 40};
                                   if (m <= 271)
                                       return MinuteFigures{2, 0};
                                   if (m <= 300)
                                       return std::nullopt;
                                   if (m <= 330)
                                       return MinuteFigures{0, 0};
                                   if (m <= 360 || m == 12 * 60 + 10)
                                       return std::nullopt;
                                   if (m == 11 * 60 + 15)
                                       return MinuteFigures{5, 0};
                                   if (m > 13 * 60 && m <= 14 * 60)
                                       return MinuteFigures{0, 20};
                                   if (m == 1440)
                                       return MinuteFigures{7, 0};
                                   if (m == 1441)
                                       return MinuteFigures{50, 0};
                                   return MinuteFigures{0, 0};
                               });
        std::ofstream(log, std::ios::app) << "2026-12-15T08:10:00+09:00,9,4.5,2000,0\n";
        return log;
    }

    Actogram read(const fs::path& log, const ActogramChoice& choice) {
        std::optional<Actogram> actogram;
        std::string error;
        EXPECT_TRUE(read_actogram(log, choice, actogram, error)) << error;
        return actogram ? *actogram : Actogram(system_clock::time_point{}, 0, 10);
    }

    static std::vector<long long> entries(const Actogram& actogram) {
        std::vector<long long> values;
        for (std::size_t i = 0; i < actogram.bins().size(); ++i)
            values.push_back(
                actogram.missing(static_cast<long long>(i)) ? -1 : actogram.bins()[i].entries);
        return values;
    }
};

// The hourly bins of the night fixture from 20:00: -1 where missing.
const std::vector<long long> NIGHT_HOURS = {30, 30, -1, -1, 62, 0, 0, 0, 0, 0, 0, 5,
                                            0,  0,  0,  0,  0,  0, 0, 0, 0, 0, 0, 7};

// Reads an AWD file as the format is described: seven header lines (name, start date, start
// time, the bin length in quarters of a minute, age, id, sex), then one count per line, where
// a count below 0 is a gap.
struct AwdFile {
    std::string name, date, time;
    int quarter_minutes = 0;
    std::vector<long long> counts;
};

AwdFile read_awd(const std::string& bytes) {
    AwdFile file;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CRLF";
        if (end == std::string::npos)
            break;
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    EXPECT_GE(lines.size(), 7u);
    if (lines.size() < 7)
        return file;
    file.name = lines[0];
    file.date = lines[1];
    file.time = lines[2];
    file.quarter_minutes = std::stoi(lines[3]);
    for (std::size_t i = 7; i < lines.size(); ++i) {
        const long long count = std::stoll(lines[i]);
        file.counts.push_back(count < 0 ? -1 : count);
    }
    return file;
}

}  // namespace

TEST_F(ActogramTest, BinsAcrossMidnightMarkWhatWasNotMeasured) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const Actogram actogram = read(night_log(), {60, 20, DEC_14, DEC_14});
    ASSERT_EQ(actogram.rows(), 1);
    EXPECT_EQ(local_text(actogram.row_start(0)), "2026-12-14 20:00 +0900");
    EXPECT_EQ(entries(actogram), NIGHT_HOURS);
    EXPECT_EQ(actogram.left_out(), 1);
    // 31 of the 60 minutes after midnight, and exactly half of the hour after 01:00, count as
    // measured; the hour with 20 s a minute without a picture lacks a third.
    EXPECT_NEAR(actogram.missing_share(4), 29.0 / 60, 1e-12);
    EXPECT_DOUBLE_EQ(actogram.missing_share(5), 0.5);
    EXPECT_NEAR(actogram.missing_share(13), 1.0 / 3, 1e-12);
    EXPECT_NEAR(actogram.missing_share(3), 2.0 / 3, 1e-12);
    EXPECT_DOUBLE_EQ(actogram.missing_share(2), 1.0);
    EXPECT_DOUBLE_EQ(actogram.bins()[11].distance_m, 3.125);
    EXPECT_DOUBLE_EQ(actogram.bins()[11].rotations, 2.5);
}

TEST_F(ActogramTest, EveryBinWidthCountsTheSameMinutesAndItsOwnMissingBins) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path log = night_log();
    const struct {
        int minutes;
        int missing;
    } widths[] = {
        // 22:00-24:00; then whole bins from 00:30 and 01:30 (only 00:31 has a line at 00:30) and
        // for one-minute bins the minute left out.
        {1, 120 + 29 + 30 + 1}, {5, 24 + 6 + 6}, {10, 12 + 3 + 3}, {30, 4 + 1 + 1}, {60, 2},
    };
    for (const auto& width : widths) {
        const Actogram actogram = read(log, {width.minutes, 20, DEC_14, DEC_14});
        ASSERT_EQ(actogram.bins().size(), static_cast<std::size_t>(1440 / width.minutes))
            << width.minutes;
        long long sum = 0;
        int missing = 0;
        for (std::size_t i = 0; i < actogram.bins().size(); ++i) {
            sum += actogram.bins()[i].entries;
            missing += actogram.missing(static_cast<long long>(i)) ? 1 : 0;
        }
        EXPECT_EQ(sum, 30 + 30 + 60 + 62 + 5 + 7) << width.minutes;
        EXPECT_EQ(missing, width.missing) << width.minutes;
        EXPECT_EQ(actogram.bins()[(11 * 60 + 14) / width.minutes].entries, 5) << width.minutes;
    }
    // One minute: 40 s without a picture is missing, 20 s is not.
    const Actogram minutes = read(log, {1, 20, DEC_14, DEC_14});
    EXPECT_TRUE(minutes.missing(3 * 60 + 1));
    EXPECT_FALSE(minutes.missing(13 * 60 + 1));
    EXPECT_NEAR(minutes.missing_share(13 * 60 + 1), 1.0 / 3, 1e-12);
}

TEST_F(ActogramTest, TheDayStartShiftsTheRowsAndAnOpenRangeTakesTheLogsDays) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path log = night_log();
    // From midnight the night's evening is the end of 12/14's row, its morning 12/15's.
    const Actogram midnight = read(log, {60, 0, DEC_14, DEC_15});
    ASSERT_EQ(midnight.rows(), 2);
    EXPECT_EQ(local_text(midnight.row_start(1)), "2026-12-15 00:00 +0900");
    const std::vector<long long> hours = entries(midnight);
    EXPECT_EQ(std::vector<long long>(hours.begin() + 20, hours.begin() + 44),
              std::vector<long long>(NIGHT_HOURS.begin(), NIGHT_HOURS.end()));
    EXPECT_EQ(hours[0], -1);  // 12/14 before 20:00 has no line

    // Open ends: the line at 20:00 on 12/14 belongs to 12/13's row when rows start at 20:00, the
    // one at 20:01 on 12/15 to 12/15's.
    const Actogram all = read(log, {60, 20, std::nullopt, std::nullopt});
    ASSERT_EQ(all.rows(), 3);
    EXPECT_EQ(local_text(all.first_start()), "2026-12-13 20:00 +0900");
    EXPECT_EQ(all.bins()[23].entries, 100);
    EXPECT_EQ(all.bins()[48].entries, 50);
    EXPECT_EQ(row_day(LocalStamp{2026, 12, 14, 20, 0, 0, 540}, 20), DEC_13);
    EXPECT_EQ(row_day(LocalStamp{2026, 12, 14, 20, 1, 0, 540}, 20), DEC_14);
    EXPECT_EQ(row_day(LocalStamp{2026, 12, 15, 0, 0, 0, 540}, 0), DEC_14);

    // A first day after the last and a log without lines give no rows.
    EXPECT_EQ(read(log, {60, 0, DEC_15, DEC_14}).rows(), 0);
    EXPECT_EQ(read(dir / "none.csv", {60, 0, std::nullopt, std::nullopt}).rows(), 0);
    EXPECT_EQ(read(dir / "none.csv", {60, 0, DEC_14, DEC_15}).rows(), 2);
}

TEST_F(ActogramTest, ADayWithoutALineIsARowOfMissingBins) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path log = dir / "activity.csv";
    const auto every_minute = [](int) { return std::optional<MinuteFigures>({1, 0}); };
    write_activity_minutes(log, local_hour_start(DEC_13, 0) + minutes(1), 1440, every_minute);
    write_activity_minutes(log, local_hour_start(DEC_15, 0) + minutes(1), 1440, every_minute,
                           false);
    const Actogram actogram = read(log, {30, 0, DEC_13, DEC_15});
    ASSERT_EQ(actogram.rows(), 3);
    for (int i = 0; i < 3 * 48; ++i) {
        EXPECT_EQ(actogram.missing(i), i / 48 == 1) << i;
        EXPECT_EQ(actogram.bins()[static_cast<std::size_t>(i)].entries, i / 48 == 1 ? 0 : 30) << i;
    }
}

TEST_F(ActogramTest, RowsAreTwentyFourHoursOfElapsedTimeAcrossClockChanges) {
    const TimeZone zone(velkarin::testing::GERMANY);
    const struct {
        const char* name;
        CalendarDay first;
        const char* starts[3];
    } changes[] = {
        {"to summer time",
         year{2026} / March / 28,
         {"2026-03-28 00:00 +0100", "2026-03-29 00:00 +0100", "2026-03-30 01:00 +0200"}},
        {"from summer time",
         year{2026} / October / 24,
         {"2026-10-24 00:00 +0200", "2026-10-25 00:00 +0200", "2026-10-25 23:00 +0100"}},
    };
    for (const auto& change : changes) {
        const fs::path log = dir / (std::string(change.name) + ".csv");
        // Every minute of the three rows holds one entry.
        const system_clock::time_point start = local_hour_start(change.first, 0);
        write_activity_minutes(log, start + minutes(1), 3 * 1440, [](int) {
            return std::optional<MinuteFigures>({1, 0});
        });
        const Actogram actogram =
            read(log, {60, 0, change.first, CalendarDay(sys_days(change.first) + days(2))});
        ASSERT_EQ(actogram.rows(), 3) << change.name;
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(local_text(actogram.row_start(row)), change.starts[row]) << change.name;
        // Each hour holds its 60 minutes, the hour of the change too: none missing, none twice.
        EXPECT_EQ(entries(actogram), std::vector<long long>(72, 60)) << change.name;
    }
}

TEST_F(ActogramTest, ANinetyDayLogAndAYearLogReadOnlyTheRangeShown) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path log = dir / "activity.csv";
    const CalendarDay first = year{2026} / September / 1;
    // Day d has d % 7 + 1 entries in its minute ending 12:00, the rest of it none.
    write_activity_minutes(log, local_hour_start(first, 0) + minutes(1), 90 * 1440, [](int i) {
        return std::optional<MinuteFigures>({(i + 1) % 1440 == 720 ? i / 1440 % 7 + 1 : 0, 0});
    });
    const Actogram actogram =
        read(log, {10, 0, std::nullopt, CalendarDay(sys_days(first) + days(89))});
    ASSERT_EQ(actogram.rows(), 90);
    EXPECT_EQ(local_text(actogram.first_start()), "2026-09-01 00:00 +0900");
    for (int day = 0; day < 90; ++day) {
        for (int bin = 0; bin < 144; ++bin) {
            const long long index = day * 144LL + bin;
            ASSERT_FALSE(actogram.missing(index)) << day << " " << bin;
            ASSERT_EQ(actogram.bins()[static_cast<std::size_t>(index)].entries,
                      bin == 71 ? day % 7 + 1 : 0)
                << day << " " << bin;
        }
    }

    // Fourteen days of a year's log hold their own bins only.
    const fs::path year_log = dir / "year.csv";
    velkarin::testing::write_activity_year(year_log, [](int, int) { return 1; });
    const CalendarDay last = year{2025} / December / 31;
    std::size_t peak = 0;
    {
        const velkarin::testing::AllocationPeak allocations;
        const Actogram fortnight =
            read(year_log, {10, 0, CalendarDay(sys_days(last) - days(13)), last});
        peak = allocations.bytes();
        ASSERT_EQ(fortnight.rows(), 14);
        EXPECT_EQ(fortnight.bins().back().entries, 10);
    }
    EXPECT_LT(peak, 512u * 1024) << "bytes held while reading 14 days of a year's log";
}

TEST_F(ActogramTest, ARhythmOfTwentyFourAndAHalfHoursStartsHalfAnHourLaterEachRow) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path log = dir / "activity.csv";
    const CalendarDay first = year{2026} / December / 1;
    velkarin::testing::write_rhythm_log(log, local_hour_start(first, 0), 14);
    const Actogram actogram = read(log, {10, 0, first, CalendarDay(sys_days(first) + days(13))});
    ASSERT_EQ(actogram.rows(), 14);
    // The bins where activity starts after a bin without it.
    std::vector<long long> onsets;
    for (std::size_t i = 1; i < actogram.bins().size(); ++i)
        if (actogram.bins()[i].entries > 0 && actogram.bins()[i - 1].entries == 0)
            onsets.push_back(static_cast<long long>(i));
    // The fourteenth bout starts at 04:30 after the last row.
    ASSERT_EQ(onsets.size(), 13u);
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        // 22:00 on the first row, then three ten-minute bins later each day.
        EXPECT_EQ(onsets[k] % 144, static_cast<long long>((132 + 3 * k) % 144)) << k;
        if (k > 0) {
            EXPECT_EQ(onsets[k] - onsets[k - 1], 147) << k;
        }
    }
}

TEST_F(ActogramTest, TheAwdFileByteForByteAndReadBackAsTheFormatIsDescribed) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path log = night_log();
    const fs::path target = dir / "night.awd";
    std::string error;
    ASSERT_TRUE(export_actogram(log, {60, 20, DEC_14, DEC_14}, ActogramFormat::Awd, "hamster 1",
                                target, error))
        << error;
    std::string expected = "hamster 1\r\n14-dec-2026\r\n20:00\r\n240\r\n0\r\n0\r\n0\r\n";
    for (const long long count : NIGHT_HOURS)
        expected += std::to_string(count) + "\r\n";
    const std::string bytes = slurp(target);
    EXPECT_EQ(bytes, expected);

    const AwdFile file = read_awd(bytes);
    EXPECT_EQ(file.name, "hamster 1");
    EXPECT_EQ(file.date, "14-dec-2026");
    EXPECT_EQ(file.time, "20:00");
    EXPECT_EQ(file.quarter_minutes / 4, 60);
    EXPECT_EQ(file.counts, NIGHT_HOURS);

    // Ten-minute bins over two rows from 23:00: the header and the count of bins follow.
    ASSERT_TRUE(export_actogram(log, {10, 23, DEC_14, DEC_15}, ActogramFormat::Awd, "velkarin",
                                target, error))
        << error;
    const AwdFile tens = read_awd(slurp(target));
    EXPECT_EQ(tens.date, "14-dec-2026");
    EXPECT_EQ(tens.time, "23:00");
    EXPECT_EQ(tens.quarter_minutes, 40);
    ASSERT_EQ(tens.counts.size(), 288u);
    EXPECT_EQ(tens.counts[0], -1);         // 23:00-23:10: 40 s a minute without a picture
    EXPECT_EQ(tens.counts[7], 20);         // 00:10-00:20: 2 entries a minute
    EXPECT_EQ(tens.counts[287], -1);       // the next evening has no line
    EXPECT_EQ(tens.counts[8 * 6 + 1], 5);  // 07:10-07:20
}

TEST_F(ActogramTest, AnAwdNameOutsidePrintableAsciiIsRefusedAndNoFileWritten) {
    const fs::path target = dir / "out.awd";
    for (const std::string& name :
         {std::string(), std::string("ハムスター"), std::string("tab\there"),
          std::string("line\r\nbreak"), std::string(65, 'a')}) {
        std::string error;
        EXPECT_FALSE(valid_awd_name(name)) << name;
        EXPECT_FALSE(
            export_actogram(dir / "activity.csv", {}, ActogramFormat::Awd, name, target, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(valid_awd_name("Hamster-1 (cage ~2)"));
}

TEST_F(ActogramTest, TheBinnedCsvByteForByte) {
    const TimeZone zone(velkarin::testing::JAPAN);
    const fs::path target = dir / "bins.csv";
    std::string error;
    ASSERT_TRUE(export_actogram(night_log(), {60, 20, DEC_14, DEC_14}, ActogramFormat::Csv, "",
                                target, error))
        << error;
    std::string expected =
        "start,entries,rotations,distance_m,missing\n"
        "2026-12-14T20:00:00+09:00,30,15,18.75,0\n"
        "2026-12-14T21:00:00+09:00,30,15,18.75,0\n"
        "2026-12-14T22:00:00+09:00,0,0,0,1\n"
        "2026-12-14T23:00:00+09:00,60,30,37.5,1\n"
        "2026-12-15T00:00:00+09:00,62,31,38.75,0\n"
        "2026-12-15T01:00:00+09:00,0,0,0,0\n";
    for (int hour = 2; hour < 20; ++hour) {
        char line[64];
        const int count = hour == 7 ? 5 : hour == 19 ? 7 : 0;
        std::snprintf(line, sizeof line, "2026-12-15T%02d:00:00+09:00,%d,%s,%s,0\n", hour, count,
                      hour == 7    ? "2.5"
                      : hour == 19 ? "3.5"
                                   : "0",
                      hour == 7    ? "3.125"
                      : hour == 19 ? "4.375"
                                   : "0");
        expected += line;
    }
    EXPECT_EQ(slurp(target), expected);
}

TEST_F(ActogramTest, AnUnreadableLogLeavesTheTargetAsItWas) {
    const fs::path target = dir / "bins.csv";
    put(target, "old");
    fs::create_directory(dir / "folder.csv");
    std::string error;
    EXPECT_FALSE(export_actogram(dir / "folder.csv", {60, 0, DEC_14, DEC_14}, ActogramFormat::Csv,
                                 "", target, error));
    EXPECT_NE(error.find("folder.csv"), std::string::npos) << error;
    EXPECT_EQ(slurp(target), "old");
}
