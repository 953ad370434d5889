#pragma once

#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "history/activity_log.h"

namespace velkarin {

using CalendarDay = std::chrono::year_month_day;

// A history entry that is a record: an object with a text `datetime` and numbers `rotations`
// and `distance`.
bool is_history_record(const nlohmann::ordered_json& entry);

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
};

// The totals of the records in `list` (other entries are left out); a record counts on its
// own date. Pure function.
HistoryTotals history_totals(const nlohmann::ordered_json& list, CalendarDay today);

struct DayMetres {
    CalendarDay day;
    double distance_m = 0.0;
};

// Metres per calendar day for the `days` days that end with `today`, oldest first; a day
// without a record has 0. Pure function.
std::vector<DayMetres> metres_per_day(const nlohmann::ordered_json& list, CalendarDay today,
                                      int days = 30);

// Ten-minute bins of one night, from 12:00 of its day to 12:00 of the next.
inline constexpr int NIGHT_BINS = 144;
inline constexpr int NIGHT_BIN_S = 600;

struct NightActivity {
    std::array<double, NIGHT_BINS> distance_m{};
    long long entries = 0;
    double total_m = 0.0;
};

// The activity log's lines gathered per night: a line counts in the ten minutes that hold its
// minute (the second before its end), on the wall clock it was written with. Fed line by line
// (by read_activity_log), in any order (a clock set back puts earlier times after later ones);
// nights in calendar order. Holds the bins of every night seen, some 1.2 KB a night however many
// lines it has (0.45 MB for a year), so that any night can be shown without reading the log
// again. Used by one thread.
class ActivityNights {
public:
    void add(const ActivityLine& line);

    // Night of day D: D 12:00 to D+1 12:00 on the local clock.
    const std::map<CalendarDay, NightActivity>& nights() const { return nights_; }

private:
    std::map<CalendarDay, NightActivity> nights_;
    // The night of the previous line: most lines follow one another within a night.
    long long last_night_number_ = 0;
    NightActivity* last_night_ = nullptr;
};

}  // namespace velkarin
