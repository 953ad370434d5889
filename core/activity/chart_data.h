#pragma once

#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/activity/activity_log.h"

namespace velkarin {

using CalendarDay = std::chrono::year_month_day;

// A history entry that is a record: an object with a text `datetime` and numbers `rotations`
// and `distance`.
bool is_history_record(const nlohmann::ordered_json& entry);

// The most turns, and the most metres, a record may hold to count in the graph tab's figures.
inline constexpr double RECORD_LIMIT = 1'000'000.0;

// A record whose turns and metres are finite numbers from 0 to RECORD_LIMIT: the records the
// totals and the metres per day count. A record beyond these (hand-edited or damaged) would
// swamp every figure it is summed into, or make it infinite.
bool is_chart_record(const nlohmann::ordered_json& entry);

// The calendar day of a record's `datetime` ("2024/05/01 09:05"); none when the entry is not a
// record or its text does not start with a valid "YYYY/MM/DD".
std::optional<CalendarDay> record_day(const nlohmann::ordered_json& entry);

// Turns, metres and records summed over a span of days.
struct RecordSums {
    double rotations = 0.0;
    double distance_m = 0.0;
    int records = 0;
};

struct HistoryTotals {
    RecordSums today;
    RecordSums last_7_days;   // today and the 6 days before
    RecordSums last_30_days;  // today and the 29 days before
    RecordSums all;           // every record, dated or not
    int left_out = 0;         // records that are no chart records (see is_chart_record)
};

// The totals of the chart records in `list` (other entries are left out, the records among
// them counted in `left_out`); a record counts on its own date. Pure function.
HistoryTotals history_totals(const nlohmann::ordered_json& list, CalendarDay today);

struct DayMetres {
    CalendarDay day;
    double distance_m = 0.0;
};

// Metres per calendar day of the chart records for the `days` days that end with `today`,
// oldest first; a day without a record has 0. Pure function.
std::vector<DayMetres> metres_per_day(const nlohmann::ordered_json& list, CalendarDay today,
                                      int days = 30);

// Ten-minute bins of one night, from 12:00 of its day to 12:00 of the next.
inline constexpr int NIGHT_BINS = 144;
inline constexpr int NIGHT_BIN_S = 600;

// The most metres one line of the activity log may hold to count in a night's figures.
inline constexpr double MINUTE_LIMIT_M = 1'000.0;

// A line of the activity log that the charts count: its metres a finite number from 0 to
// MINUTE_LIMIT_M. Pure function.
bool is_chart_minute(const ActivityLine& line);

struct NightActivity {
    std::array<double, NIGHT_BINS> distance_m{};
    long long entries = 0;
    double total_m = 0.0;
};

// The activity log's lines gathered per night: a line counts in the ten minutes that hold its
// minute (the second before its end), on the wall clock it was written with. A line whose
// metres are not a finite number from 0 to MINUTE_LIMIT_M is left out (and counted). Fed line
// by line (by read_activity_log), in any order (a clock set back puts earlier times after later
// ones); nights in calendar order. Holds the bins of every night seen, some 1.2 KB a night
// however many lines it has (0.45 MB for a year), so that any night can be shown without
// reading the log again. Used by one thread.
class ActivityNights {
public:
    void add(const ActivityLine& line);

    // Night of day D: D 12:00 to D+1 12:00 on the local clock.
    const std::map<CalendarDay, NightActivity>& nights() const { return nights_; }
    // The lines left out so far.
    long long left_out() const { return left_out_; }

private:
    std::map<CalendarDay, NightActivity> nights_;
    long long left_out_ = 0;
    // The night of the previous line: most lines follow one another within a night.
    long long last_night_number_ = 0;
    NightActivity* last_night_ = nullptr;
};

}  // namespace velkarin
