// The local time, its offset from UTC and the local calendar day, in zones east and west of
// Greenwich, with and without summer time. The Windows build runs this under Wine with the
// system's zone set to Germany's (see tests/support/time_zone.h), so a zone that the Windows
// branch read as UTC, or with the wrong summer time, fails here.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/common/local_time.h"
#include "tests/support/time_zone.h"

using namespace velkarin;
using namespace std::chrono;
using velkarin::testing::TimeZone;

TEST(LocalTime, OffsetAndDayInZonesEastAndWestAndInSummerAndWinter) {
    const struct {
        const char* name;
        const char* zone;
        sys_seconds time;
        const char* iso8601;
        const char* hh_mm;
        year_month_day date;
    } cases[] = {
        {"Japan", velkarin::testing::JAPAN, sys_days(year{2026} / December / 14) + 22h + 16min,
         "2026-12-15T07:16:00+09:00", "07:16", year{2026} / December / 15},
        {"Germany in winter", velkarin::testing::GERMANY, sys_days(year{2026} / January / 15) + 12h,
         "2026-01-15T13:00:00+01:00", "13:00", year{2026} / January / 15},
        {"Germany in summer", velkarin::testing::GERMANY,
         sys_days(year{2026} / July / 15) + 12h + 30min + 15s, "2026-07-15T14:30:15+02:00", "14:30",
         year{2026} / July / 15},
        {"Germany, a summer night past midnight", velkarin::testing::GERMANY,
         sys_days(year{2026} / July / 15) + 22h + 5min, "2026-07-16T00:05:00+02:00", "00:05",
         year{2026} / July / 16},
        // Summer time in Germany and not yet in the United States: a runtime that gave the
        // zone the United States' dates would be an hour behind.
        {"Germany after its spring change", velkarin::testing::GERMANY,
         sys_days(year{2026} / March / 29) + 1h, "2026-03-29T03:00:00+02:00", "03:00",
         year{2026} / March / 29},
        {"Germany before its spring change", velkarin::testing::GERMANY,
         sys_days(year{2026} / March / 29) + 59min, "2026-03-29T01:59:00+01:00", "01:59",
         year{2026} / March / 29},
        {"Newfoundland, half an hour west", "NST3:30", sys_days(year{2026} / December / 15) + 1h,
         "2026-12-14T21:30:00-03:30", "21:30", year{2026} / December / 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeZone zone(c.zone);
        EXPECT_EQ(format_local_iso8601(c.time), c.iso8601);
        EXPECT_EQ(format_local_time(c.time, "%H:%M"), c.hh_mm);
        EXPECT_EQ(local_date(c.time), c.date);
    }
}
