// The figures of the history window's graph tab (totals, metres per day, metres per ten minutes
// of a night) and the bytes of both CSV exports, from fixture files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/activity/activity_log.h"
#include "core/activity/chart_data.h"
#include "core/activity/csv_export.h"
#include "core/common/text_file.h"
#include "tests/support/activity_year.h"
#include "tests/support/allocation_peak.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
using namespace std::chrono;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Fixture paths start at the source directory, so the tests don't depend on the working directory
// they are started in.
const fs::path DATA = fs::path(VELKARIN_SOURCE_DIR) / "tests" / "data";
// The day windows are counted back from this fixed date, not from the real clock. The fixture's
// dates lie on the edges of those windows, so another date here would change the expected sums.
constexpr CalendarDay TODAY = year{2026} / December / 15;

// Each call parses the file anew, so a test may append records to its list without touching
// another test's. The check is an EXPECT because ASSERT can't be used in a function that returns a
// value. If the text stays empty after a failed read, the parse throws and the test fails there.
Json history_fixture() {
    std::string text;
    std::string error;
    EXPECT_TRUE(read_text_file(DATA / "history" / "days.json", text, error)) << error;
    return Json::parse(text);
}

// Feeds the log line by line into the nights through the callback, so no list of lines is built up
// here. After a failed read the test goes on with whatever nights were gathered, and the caller's
// own checks still run.
ActivityNights nights_of(const fs::path& log, ActivityReadStats& stats) {
    ActivityNights nights;
    std::string error;
    EXPECT_TRUE(read_activity_log(
        log, [&nights](const ActivityLine& line) { nights.add(line); }, stats, error))
        << error;
    return nights;
}

// Compares the sums to within a few units in the last place: figures such as 126.29 have no exact
// binary form, so the order of adding can change the last bits. The record count must match
// exactly.
void expect_sums(const RecordSums& sums, double rotations, double metres, int records) {
    EXPECT_DOUBLE_EQ(sums.rotations, rotations);
    EXPECT_DOUBLE_EQ(sums.distance_m, metres);
    EXPECT_EQ(sums.records, records);
}

}  // namespace

TEST(ChartData, TotalsCountEachRecordOnItsOwnDate) {
    const HistoryTotals totals = history_totals(history_fixture(), TODAY);
    // The windows are nested: today's two records come back in each of the wider sums below, which
    // add the older records to them.
    expect_sums(totals.today, 110.5, 126.29 + 12.57, 2);
    // 12/09 is the sixth day before today, 12/08 the seventh.
    expect_sums(totals.last_7_days, 131.5, 126.29 + 12.57 + 25.13 + 1.26, 4);
    // 11/16 is the 29th day before today, 11/15 the 30th.
    expect_sums(totals.last_30_days, 136.5, 126.29 + 12.57 + 25.13 + 1.26 + 2.51 + 3.77, 6);
    // Every record, the undated one too; the number and the entry without a distance are no
    // records.
    expect_sums(totals.all, 145.5, 126.29 + 12.57 + 25.13 + 1.26 + 2.51 + 3.77 + 5.03 + 6.28, 8);
}

// The window ends with today and includes it: index 0 is 29 days back (11/16), index 29 is 12/15.
// The list has an entry for a day without records too, so an index always stands for the same
// distance from today.
TEST(ChartData, MetresPerDayForThirtyDaysWithEmptyDays) {
    const std::vector<DayMetres> days = metres_per_day(history_fixture(), TODAY);
    ASSERT_EQ(days.size(), 30u);
    EXPECT_EQ(days.front().day, year{2026} / November / 16);
    EXPECT_EQ(days.back().day, TODAY);
    EXPECT_DOUBLE_EQ(days.front().distance_m, 3.77);
    EXPECT_DOUBLE_EQ(days[29].distance_m, 126.29 + 12.57);  // two records today
    EXPECT_DOUBLE_EQ(days[28].distance_m, 25.13);           // just before midnight
    EXPECT_EQ(days[27].distance_m, 0.0);                    // a day without a record
    // The days together must give the same metres as last_30_days in the totals test, so the graph
    // and the totals agree on where the window starts.
    double sum = 0;
    for (const DayMetres& d : days)
        sum += d.distance_m;
    EXPECT_DOUBLE_EQ(sum, 126.29 + 12.57 + 25.13 + 1.26 + 2.51 + 3.77);

    // Asking for zero days is valid and gives an empty list.
    EXPECT_TRUE(metres_per_day(Json::array(), TODAY, 0).empty());
    // Three days that end on 01/02 are 12/31, 01/01 and 01/02, so counting back has to cross both
    // a month and a year.
    const std::vector<DayMetres> across_new_year =
        metres_per_day(Json::array(), year{2027} / January / 2, 3);
    EXPECT_EQ(across_new_year.front().day, year{2026} / December / 31);
}

// Covers both ways a sum can be spoilt: by one bad figure, and by figures that are finite alone
// but not together. 9e307 + 9e307 is 1.8e308, above the largest double (about 1.797e308), so a
// check of the finished sum or for infinity alone would not single out these records.
TEST(ChartData, RecordsWithFiguresBeyondReasonAreLeftOutOfTheTotalsAndTheDays) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a test of the form "above the limit" would let it
    // through; one such record would turn the whole sum into NaN.
    constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
    // Each is dated today; the fixture's figures must come out as they are without them.
    const struct {
        const char* name;
        double rotations;
        double distance;
    } left_out[] = {
        {"a distance that overflows the axis", 1.0, 1.6e308},
        {"one of two that overflow their day's sum", 1.0, 9e307},
        {"the other of them", 1.0, 9e307},
        {"an infinite distance", 1.0, INF},
        {"a distance that is no number", 1.0, NOT_A_NUMBER},
        {"a negative distance", 1.0, -5.0},
        {"a distance above the limit", 1.0, 1'000'000.5},
        {"turns above the limit", 1'000'000.5, 1.0},
        {"infinite turns", INF, 1.0},
        {"negative turns", -0.5, 1.0},
    };
    // The records are appended in memory rather than written to a fixture, because JSON text has
    // no form for infinity or NaN.
    Json list = history_fixture();
    for (const auto& record : left_out)
        list.push_back({{"datetime", "2026/12/15 03:00"},
                        {"rotations", record.rotations},
                        {"distance", record.distance}});
    HistoryTotals totals = history_totals(list, TODAY);
    // One bad figure drops the whole record: the 1.0 turns beside a bad distance must not reach
    // the rotations either, which stay at 110.5.
    EXPECT_EQ(totals.left_out, static_cast<int>(std::size(left_out)));
    expect_sums(totals.today, 110.5, 126.29 + 12.57, 2);
    expect_sums(totals.last_30_days, 136.5, 126.29 + 12.57 + 25.13 + 1.26 + 2.51 + 3.77, 6);
    expect_sums(totals.all, 145.5, 126.29 + 12.57 + 25.13 + 1.26 + 2.51 + 3.77 + 5.03 + 6.28, 8);
    // The days apply the same rule as the totals, turns included: the 1.0 m of the records with
    // bad turns would otherwise show up here.
    EXPECT_DOUBLE_EQ(metres_per_day(list, TODAY).back().distance_m, 126.29 + 12.57);

    // The limit itself still counts.
    list.push_back({{"datetime", "2026/12/15 04:00"},
                    {"rotations", RECORD_LIMIT},
                    {"distance", RECORD_LIMIT}});
    // The count of left-out records stays as it was while today's records go from 2 to 3, so the
    // new record was taken in and not merely ignored.
    totals = history_totals(list, TODAY);
    EXPECT_EQ(totals.left_out, static_cast<int>(std::size(left_out)));
    expect_sums(totals.today, 110.5 + RECORD_LIMIT, 126.29 + 12.57 + RECORD_LIMIT, 3);
    EXPECT_DOUBLE_EQ(metres_per_day(list, TODAY).back().distance_m, 126.29 + 12.57 + RECORD_LIMIT);
}

// The parser accepts these lines, even "inf" and "nan"; it is the adding to the nights that turns
// the bad ones away. That is why each parse is asserted to succeed before the line is added.
TEST(ChartData, MinutesWithMetresBeyondReasonAreLeftOutOfTheNights) {
    ActivityNights nights;
    for (const char* text : {
             "2026-12-14T23:51:00+09:00,1,0.5,0.625,0",
             "2026-12-14T23:52:00+09:00,9,4.5,1000,0",  // the limit itself counts
             "2026-12-14T23:53:00+09:00,9,4.5,1000.5,0",
             "2026-12-14T23:54:00+09:00,9,4.5,1.6e308,0",
             "2026-12-14T23:55:00+09:00,9,4.5,inf,0",
             "2026-12-14T23:56:00+09:00,9,4.5,nan,0",
             "2026-12-14T23:57:00+09:00,9,4.5,-1,0",
         }) {
        ActivityLine line;
        ASSERT_TRUE(parse_activity_line(text, line)) << text;
        nights.add(line);
    }
    EXPECT_EQ(nights.left_out(), 5);
    ASSERT_EQ(nights.nights().size(), 1u);
    const NightActivity& night = nights.nights().begin()->second;
    // A time stamp marks the end of its minute, so the bin is (minutes since noon - 1) / 10,
    // rounded down. 23:51 is minute 711, and 710 / 10 gives 71. The sum 0.625 + 1000 is exact in
    // binary, so EXPECT_EQ is enough.
    EXPECT_EQ(night.distance_m[71], 1000.625);  // 23:50 to 24:00
    EXPECT_EQ(night.total_m, 1000.625);
    // Only the detections of the two accepted lines count, 1 + 9; with the five rejected lines it
    // would be 55.
    EXPECT_EQ(night.entries, 10);
}

// The nights are keyed by the date on which they begin at noon and come in date order, which the
// iterator steps below rely on. Each has 144 bins of ten minutes, index 0 starting at 12:00.
TEST(ChartData, TenMinuteBinsOfANightFromNoonToNoon) {
    ActivityReadStats stats;
    const ActivityNights nights = nights_of(DATA / "activity" / "nights.csv", stats);
    // Skipped lines are not part of this count: the seven are the same ones that appear as rows in
    // the ActivityBytes test.
    EXPECT_EQ(stats.lines, 7u);
    EXPECT_EQ(stats.skipped, 2u);  // the malformed line and the partial last one

    ASSERT_EQ(nights.nights().size(), 3u);
    auto it = nights.nights().begin();
    // The minute that ends at 12:00 belongs to the night before.
    EXPECT_EQ(it->first, year{2026} / December / 13);
    // 12:00 is the last minute of its night, number 1440: 1439 / 10 gives bin 143. Without the
    // minus one it would land in bin 144, past the end.
    EXPECT_EQ(it->second.distance_m[143], 0.625);
    ++it;
    // The night of 12/14 runs across midnight into the morning of 12/15.
    EXPECT_EQ(it->first, year{2026} / December / 14);
    const NightActivity& night = it->second;
    EXPECT_EQ(night.distance_m[0], 1.25);   // 12:00 to 12:10
    EXPECT_EQ(night.distance_m[71], 2.5);   // 23:50 to 24:00
    EXPECT_EQ(night.distance_m[72], 15.0);  // 00:00 to 00:10: the minutes ending 00:05 and 00:10
    EXPECT_EQ(night.distance_m[73], 0.0);
    EXPECT_EQ(night.distance_m[143], 0.625);  // 11:50 to 12:00
    // The detections are different powers of two, so a wrong sum tells which line was lost or
    // counted twice.
    EXPECT_EQ(night.entries, 2 + 4 + 8 + 16 + 1);
    EXPECT_DOUBLE_EQ(night.total_m, 1.25 + 2.5 + 15 + 0.625);
    ++it;
    EXPECT_EQ(it->first, year{2026} / December / 15);
    EXPECT_EQ(it->second.distance_m[83], 1.875);  // 01:50 to 02:00 holds the minute ending 02:00
}

// The two lines are an hour apart in real time but show the same local time. The offset is not
// used to place them: 02:30 is minute 870 after noon, 869 / 10 gives bin 86, and both metres add
// up there to 3.
TEST(ChartData, TheRepeatedHourOfAClockChangeFallsOnItsWallClockTime) {
    const fs::path log = fs::temp_directory_path() /
                         ("velkarin-clock-change-" + std::to_string(::getpid()) + ".csv");
    // The unnamed stream closes at the end of this statement, so the file is complete before it is
    // read. Binary mode keeps the line ends as written on Windows too.
    std::ofstream(log, std::ios::binary) << ACTIVITY_HEADER << "\n"
                                         << "2026-10-25T02:30:00+02:00,1,0.5,1,0\n"
                                         << "2026-10-25T02:30:00+01:00,1,0.5,2,0\n";
    ActivityReadStats stats;
    const ActivityNights nights = nights_of(log, stats);
    // Removed before the checks, since a failed ASSERT leaves the test at once and would leave the
    // file behind.
    fs::remove(log);
    ASSERT_EQ(nights.nights().size(), 1u);
    EXPECT_EQ(nights.nights().begin()->first, year{2026} / October / 24);
    EXPECT_EQ(nights.nights().begin()->second.distance_m[86], 3.0);  // 02:20 to 02:30
}

// The night of 12/15 is filled, left for 12/14 and then filled again, so each line has to find its
// night by date; adding to the latest night would fail here.
TEST(ChartData, LinesOutOfTimeOrderAfterTheClockWasSetBackGoToTheirNights) {
    // The clock went back from the morning of 12/16 to the evening of 12/14 and forward again.
    ActivityNights nights;
    ActivityLine line;
    for (const char* text :
         {"2026-12-15T22:01:00+09:00,1,0.5,1,0", "2026-12-16T09:01:00+09:00,1,0.5,2,0",
          "2026-12-14T22:01:00+09:00,1,0.5,4,0", "2026-12-15T22:02:00+09:00,1,0.5,8,0"}) {
        ASSERT_TRUE(parse_activity_line(text, line)) << text;
        nights.add(line);
    }
    ASSERT_EQ(nights.nights().size(), 2u);
    const NightActivity& first = nights.nights().at(year{2026} / December / 14);
    EXPECT_EQ(first.distance_m[60], 4.0);  // 22:00 to 22:10
    EXPECT_EQ(first.total_m, 4.0);
    const NightActivity& second = nights.nights().at(year{2026} / December / 15);
    // 22:01 and 22:02 share bin 60 although two other lines came between them: 1 + 8. The line of
    // 09:01 is minute 1261 after noon, hence bin 126 below.
    EXPECT_EQ(second.distance_m[60], 9.0);
    EXPECT_EQ(second.distance_m[126], 2.0);  // 09:00 to 09:10
    EXPECT_EQ(second.total_m, 11.0);
}

TEST(ChartData, AYearOfMinutesIsReadWhole) {
    // One line per minute of 2025: 525,600 lines. Its read time is a figure for the record,
    // not a limit.
    const fs::path log =
        fs::temp_directory_path() / ("velkarin-year-" + std::to_string(::getpid()) + ".csv");
    velkarin::testing::write_activity_year(log, [](int, int) { return 2; });
    const auto started = steady_clock::now();
    ActivityReadStats stats;
    const ActivityNights nights = nights_of(log, stats);
    const double seconds = duration<double>(steady_clock::now() - started).count();
    std::cout << "[ figure ] reading " << stats.lines << " activity lines ("
              << fs::file_size(log) / 1000000.0 << " MB) into nights: " << seconds << " s\n";
    fs::remove(log);
    EXPECT_EQ(stats.lines, 525600u);
    EXPECT_EQ(stats.skipped, 0u);
    // From the night of 2024/12/31 (the morning of 1 January) to that of 2025/12/31.
    EXPECT_EQ(nights.nights().size(), 366u);
    long long entries = 0;
    for (const auto& [day, night] : nights.nights())
        entries += night.entries;
    EXPECT_EQ(entries, 2 * 525600);
    // A night from the middle of the year has all its minutes, unlike the first and last, which
    // the year's ends cut short. Ten equal minutes are added per bin, so a small tolerance covers
    // the rounding.
    const NightActivity& full = nights.nights().at(year{2025} / June / 1);
    for (const double metres : full.distance_m)
        EXPECT_NEAR(metres, 10 * 1.2566370614359172, 1e-9);
}

// A years-long log is never held whole: the read keeps a chunk and the nights (some 1.2 KB
// each), the export a chunk and a batch of rows on their way to the file.
TEST(ActivityMemory, AYearsLogIsReadAndExportedInBoundedMemory) {
    const fs::path folder =
        fs::temp_directory_path() / ("velkarin-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path log = folder / "activity.csv";
    velkarin::testing::write_activity_year(log, [](int, int) { return 2; });
    const std::uintmax_t log_bytes = fs::file_size(log);

    std::size_t nights = 0;
    std::size_t read_peak = 0;
    {
        // Each measurement has a block of its own, so the read's meter is gone before the export's
        // begins. The results are declared outside to outlive it.
        const velkarin::testing::AllocationPeak peak;
        ActivityReadStats stats;
        nights = nights_of(log, stats).nights().size();
        read_peak = peak.bytes();
    }
    std::size_t export_peak = 0;
    std::string error;
    bool exported = false;
    {
        const velkarin::testing::AllocationPeak peak;
        exported = export_activity_csv(log, folder / "export.csv", error);
        export_peak = peak.bytes();
    }
    // Printed ahead of the checks, so the figures are there when a limit is exceeded.
    std::cout << "[ figure ] " << log_bytes / 1000000.0 << " MB of log: reading it into " << nights
              << " nights held at most " << read_peak / 1024 << " KiB, exporting it "
              << export_peak / 1024 << " KiB\n";
    ASSERT_TRUE(exported) << error;
    const std::uintmax_t export_bytes = fs::file_size(folder / "export.csv");
    fs::remove_all(folder);
    EXPECT_EQ(nights, 366u);
    // Makes sure the export really was large, about 38 bytes a minute or more; a near-empty file
    // would meet the memory limit without proving anything.
    EXPECT_GT(export_bytes, 20000000u);
    // The read may grow with the nights but not with the lines: 366 * 1300 + 262144 is 737,944
    // bytes. A night's 144 doubles alone take 1152 bytes. The export keeps no nights, so its limit
    // is fixed.
    EXPECT_LT(read_peak, nights * 1300 + 256 * 1024);
    EXPECT_LT(export_peak, 512u * 1024);
}

TEST(CsvExport, AnExportIsWholeOrNotThere) {
    const fs::path folder =
        fs::temp_directory_path() / ("velkarin-export-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path target = folder / "out.csv";
    std::string error;
    ASSERT_TRUE(export_activity_csv(DATA / "activity" / "nights.csv", target, error)) << error;
    // Read with the file closed again at once: Windows cannot remove a folder with a file
    // still open in it.
    std::string exported;
    ASSERT_TRUE(read_text_file(target, exported, error)) << error;
    std::string csv;
    ASSERT_TRUE(activity_csv(
        DATA / "activity" / "nights.csv",
        [&csv](std::string_view text) {
            csv += text;
            return true;
        },
        error));
    // The file must hold just what the sink receives, byte for byte, with nothing added or
    // translated on the way to disk.
    EXPECT_EQ(exported, csv);

    // A log that cannot be read: the old export stays and no temporary file is left.
    EXPECT_FALSE(export_activity_csv(DATA / "activity", target, error));
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The whole listing is compared, so a leftover under whatever name fails the test.
    EXPECT_EQ(names, std::vector<std::string>{"out.csv"});
    EXPECT_EQ(fs::file_size(target), exported.size());
    fs::remove_all(folder);
}

// Two separate rules: a comma, quote or line break puts the field in quotes with inner quotes
// doubled, and a leading =, +, -, @ or tab gets an apostrophe so that a spreadsheet takes it as
// text. The apostrophe goes in first and so ends up inside the quotes, as the HYPERLINK case
// shows.
TEST(CsvExport, FieldsAreQuotedAndGuardedAgainstFormulas) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"2026/12/15 06:10", "2026/12/15 06:10"},
        {"朝, 晴れ", "\"朝, 晴れ\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+81", "'+81"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"a\nb", "\"a\nb\""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csv_text_field(c.text), c.field) << c.text;
}

// Entries that are no object or have no distance give no row. Negative turns are exported as they
// are, though the totals leave such records out, and as numbers they get no apostrophe. Turns have
// one decimal (3 becomes 3.0), metres at most two: 0.625 lies exactly halfway and comes out as
// 0.62.
TEST(CsvExport, HistoryBytes) {
    Json list = Json::parse(R"([
        {"datetime": "2026/12/15 06:10", "rotations": 100.5, "distance": 126.29},
        {"datetime": "=1+2", "rotations": 3, "distance": 3.75},
        "not a record",
        {"datetime": "昨晩, 雨", "rotations": -0.5, "distance": 0.625},
        {"datetime": "2026/12/14 06:10", "rotations": 1.0}
    ])");
    EXPECT_EQ(history_csv(list),
              "\xEF\xBB\xBF"
              "日時,回転数,距離(m)\r\n"
              "2026/12/15 06:10,100.5,126.29\r\n"
              "'=1+2,3.0,3.75\r\n"
              "\"昨晩, 雨\",-0.5,0.62\r\n");
    EXPECT_EQ(history_csv(Json::array()), "\xEF\xBB\xBF日時,回転数,距離(m)\r\n");
}

// Rows carry the local time without its offset. Unlike the history export, metres keep their third
// decimal (0.625) and whole numbers have no decimal point.
TEST(CsvExport, ActivityBytes) {
    std::string csv;
    std::string error;
    const TextSink to_csv = [&csv](std::string_view text) {
        csv += text;
        return true;
    };
    ASSERT_TRUE(activity_csv(DATA / "activity" / "nights.csv", to_csv, error)) << error;
    EXPECT_EQ(csv,
              "\xEF\xBB\xBF"
              "日時,検知数,回転数,距離(m),映像なし(秒)\r\n"
              "2026/12/14 12:00,1,0.5,0.625,0\r\n"
              "2026/12/14 12:01,2,1,1.25,0\r\n"
              "2026/12/14 23:55,4,2,2.5,0\r\n"
              "2026/12/15 00:05,8,4,5,0\r\n"
              "2026/12/15 00:10,16,8,10,0\r\n"
              "2026/12/15 11:59,1,0.5,0.625,3.5\r\n"
              "2026/12/16 02:00,3,1.5,1.875,0\r\n");

    // The sink appends, so the text of the first export has to go before the next comparison.
    csv.clear();
    // A log that doesn't exist counts as one without entries: success, with just the byte order
    // mark and the header row. A path that exists but is a folder is an error.
    ASSERT_TRUE(activity_csv(DATA / "activity" / "missing.csv", to_csv, error));
    EXPECT_EQ(csv, "\xEF\xBB\xBF日時,検知数,回転数,距離(m),映像なし(秒)\r\n");
    EXPECT_FALSE(activity_csv(DATA / "activity", to_csv, error));
}
