/*
 * Checks the texts and JSON built from wheel snapshots, the record history and the nightly
 * activity. Times come out with their local UTC offset, so the tests that convert them hold a
 * TimeZone for as long as they run. Two ways of dividing time meet here: nights run from noon to
 * noon, while the daily metres go by calendar day.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/automation/time_of_day.h"
#include "core/web/phone_json.h"
#include "tests/support/time_zone.h"

namespace velkarin {
namespace {

using nlohmann::ordered_json;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

CalendarDay date(int y, unsigned m, unsigned d) {
    return CalendarDay{year{y}, month{m}, day{d}};
}

TEST(PhoneJson, RecordTimesTakeTheOffsetOfTheirOwnDate) {
    // Germany's offset changes within the year: July must give +02:00 and January +01:00 in the
    // same run, so an offset taken from the current date would fail one of them.
    const testing::TimeZone zone(testing::GERMANY);
    struct Case {
        const char* datetime;
        const char* iso;  // nullptr: refused
    };
    // Several refused values, such as the hour padded with a space and the one with a trailing
    // space, are 16 characters long like a good one, so checking the length alone would let them
    // through.
    const Case cases[] = {
        {"2026/07/01 09:05", "2026-07-01T09:05:00+02:00"},
        {"2026/01/15 23:59", "2026-01-15T23:59:00+01:00"},
        {"2024/02/29 00:00", "2024-02-29T00:00:00+01:00"},
        {"2026/02/29 10:00", nullptr},  // no such day
        {"2026/01/15 24:00", nullptr},
        {"2026/01/15 10:60", nullptr},
        {"2026-01-15 10:00", nullptr},
        {"2026/01/15 10:00:00", nullptr},
        {"2026/1/15 10:00", nullptr},
        {"2026/01/15  9:00", nullptr},
        {"2026/01/15 9:00 ", nullptr},
        {"2026/01/15T10:00", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto iso = record_time_iso8601(c.datetime);
        if (c.iso == nullptr)
            EXPECT_FALSE(iso) << c.datetime;
        else
            EXPECT_EQ(iso.value_or("none"), c.iso) << c.datetime;
    }
}

TEST(PhoneJson, DayTexts) {
    EXPECT_EQ(day_text(date(2026, 12, 5)), "2026-12-05");
    EXPECT_EQ(parse_day_text("2026-12-05"), date(2026, 12, 5));
    EXPECT_EQ(parse_day_text("2024-02-29"), date(2024, 2, 29));
    for (const char* wrong : {"2026-02-29", "2026-13-01", "2026-12-5", "2026/12/05", "2026-12-05x",
                              "", "２０２６-12-05"})
        EXPECT_FALSE(parse_day_text(wrong)) << wrong;
}

TEST(PhoneJson, TheNightTurnsAtNoon) {
    const testing::TimeZone zone(testing::JAPAN);
    // 11:59 still belongs to the night that began the day before, and 12:00 starts a new one. Half
    // past midnight on 1 January therefore goes back over the year's end to 31 December 2025.
    EXPECT_EQ(night_of(local_instant(date(2026, 12, 15), {11, 59})), date(2026, 12, 14));
    EXPECT_EQ(night_of(local_instant(date(2026, 12, 15), {12, 0})), date(2026, 12, 15));
    EXPECT_EQ(night_of(local_instant(date(2026, 1, 1), {0, 30})), date(2025, 12, 31));
}

TEST(PhoneJson, WheelStates) {
    struct Case {
        bool measuring;
        bool previewing;
        const char* state;
    };
    // Measuring wins when both flags are set.
    for (const Case& c : {Case{true, false, "measuring"}, Case{true, true, "measuring"},
                          Case{false, true, "previewing"}, Case{false, false, "stopped"}}) {
        WheelSnapshot snapshot;
        snapshot.measuring = c.measuring;
        snapshot.previewing = c.previewing;
        EXPECT_EQ(wheel_state(snapshot), c.state);
    }
}

TEST(PhoneJson, NowHoldsTheFiguresAndNothingElse) {
    const testing::TimeZone zone(testing::JAPAN);
    WheelSnapshot snapshot;
    snapshot.measuring = true;
    snapshot.picture_lost = true;
    snapshot.total_rotations = 1234.5;
    snapshot.total_distance_m = 987.25;
    snapshot.speed_kmh = 1.5;
    snapshot.best_kmh = 3.25;
    snapshot.status = {"計測中", "green"};
    snapshot.alerts = {"映像が途切れています", "回転がありません"};
    // The screen text and the notice are filled in to show that they stay out: an extra key would
    // make the comparison below fail.
    snapshot.screen_text = "camera text";
    snapshot.notice = "notice";
    const ordered_json json = now_json(snapshot, local_instant(date(2026, 12, 15), {7, 16}));
    const ordered_json expected = {
        {"now", "2026-12-15T07:16:00+09:00"},
        {"state", "measuring"},
        {"picture_lost", true},
        {"status", "計測中"},
        {"status_colour", "green"},
        {"turns", 1234.5},
        {"distance_m", 987.25},
        {"speed_kmh", 1.5},
        {"best_kmh", 3.25},
        {"alerts", {"映像が途切れています", "回転がありません"}},
        {"night", "2026-12-14"},
    };
    // ordered_json keeps its keys in insertion order and compares them in that order, so the order
    // of the fields is checked too.
    EXPECT_EQ(json, expected);
}

ordered_json record(const char* datetime, double rotations, double distance) {
    return {{"datetime", datetime}, {"rotations", rotations}, {"distance", distance}};
}

TEST(PhoneJson, HistoryGivesTheNewestRecordsAndTheDailyMetres) {
    const testing::TimeZone zone(testing::JAPAN);
    const CalendarDay today = date(2026, 12, 15);
    // Newest first. The entry without a record's fields is left out altogether, while the one with
    // an unreadable datetime is listed with a null time and adds nothing to today's metres.
    const ordered_json history = {
        record("2026/12/15 07:00", 100.0, 150.5),
        {{"note", "not a record"}},
        record("damaged", 5.0, 7.0),
        record("2026/12/12 23:10", 20.0, 30.0),
        record("2026/12/12 01:10", 10.0, 12.0),
        record("2026/10/01 10:00", 1.0, 2.0),  // before the 30 days
    };
    struct Case {
        ordered_json history;
        int limit;
        std::vector<ordered_json> records;
    };
    const ordered_json first = {
        {"datetime", "2026-12-15T07:00:00+09:00"}, {"rotations", 100.0}, {"distance_m", 150.5}};
    const ordered_json damaged = {{"datetime", nullptr}, {"rotations", 5.0}, {"distance_m", 7.0}};
    const ordered_json third = {
        {"datetime", "2026-12-12T23:10:00+09:00"}, {"rotations", 20.0}, {"distance_m", 30.0}};
    // A {} among the expected records is a JSON null and marks a record that is only counted: with
    // a limit of 1000 five records come back, and the last two are not compared.
    const Case cases[] = {
        {history, 2, {first, damaged}},
        {history, 3, {first, damaged, third}},
        {history, 1000, {first, damaged, third, {}, {}}},
        {ordered_json::array(), 10, {}},
        {ordered_json::object({{"records", history}}), 10, {}},  // not a list
    };
    for (const Case& c : cases) {
        const ordered_json json = history_json(c.history, c.limit, today);
        const std::size_t index = static_cast<std::size_t>(&c - cases);
        ASSERT_EQ(json["records"].size(), c.records.size()) << "case " << index;
        for (std::size_t i = 0; i < c.records.size(); ++i)
            if (!c.records[i].is_null()) {
                EXPECT_EQ(json["records"][i], c.records[i]) << "case " << index << " record " << i;
            }
        const ordered_json& days = json["last_30_days"];
        ASSERT_EQ(days.size(), 30u) << "case " << index;
        // Thirty days ending today: 15 December less 29 days is 16 November, and index 26 is 12
        // December.
        EXPECT_EQ(days[0]["day"], "2026-11-16");
        EXPECT_EQ(days[29]["day"], "2026-12-15");
        const bool with_records = c.history.is_array() && !c.history.empty();
        EXPECT_EQ(days[29]["distance_m"], with_records ? 150.5 : 0.0) << "case " << index;
        // 30.0 + 12.0: the 23:10 and 01:10 records share a calendar day, though noon would put
        // them in different nights. Both count even with a limit of 2, which keeps them out of the
        // records.
        EXPECT_EQ(days[26]["distance_m"], with_records ? 42.0 : 0.0) << "case " << index;
        EXPECT_EQ(days[28]["distance_m"], 0.0);
    }
}

TEST(PhoneJson, NightsGiveTheirBinsAndAnUnknownNightZeros) {
    const testing::TimeZone zone(testing::JAPAN);
    NightMap nights;
    NightActivity activity;
    activity.distance_m[0] = 12.5;
    // With 144 bins of 600 s from noon, the last one starts at 11:50 the next day.
    activity.distance_m[143] = 3.0;
    activity.total_m = 15.5;
    nights[date(2026, 12, 14)] = activity;

    const ordered_json known = night_json(nights, date(2026, 12, 14));
    EXPECT_EQ(known["night"], "2026-12-14");
    EXPECT_EQ(known["start"], "2026-12-14T12:00:00+09:00");
    EXPECT_EQ(known["bin_s"], 600);
    ASSERT_EQ(known["bins"].size(), 144u);
    EXPECT_EQ(known["bins"][0], 12.5);
    EXPECT_EQ(known["bins"][1], 0.0);
    EXPECT_EQ(known["bins"][143], 3.0);
    EXPECT_EQ(known["total_m"], 15.5);

    // A night that is not in the map still gets its own date and a full set of zero bins.
    const ordered_json unknown = night_json(nights, date(2026, 12, 13));
    EXPECT_EQ(unknown["night"], "2026-12-13");
    ASSERT_EQ(unknown["bins"].size(), 144u);
    for (const auto& bin : unknown["bins"])
        EXPECT_EQ(bin, 0.0);
    EXPECT_EQ(unknown["total_m"], 0.0);
}

}  // namespace
}  // namespace velkarin
