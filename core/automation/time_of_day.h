#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace velkarin {

// A time on the local wall clock, to the minute: 00:00 to 23:59.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;

    friend auto operator<=>(TimeOfDay, TimeOfDay) = default;
};

// "HH:MM" or "H:MM" (ASCII digits, hour 0-23, minute 00-59, nothing around them): "19:00",
// "7:05". Anything else is refused: "24:00", "7:5", " 7:05", "", "12:60", "ab:cd". Pure.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// "07:05": two digits each, the text the settings store. Pure.
std::string time_of_day_text(TimeOfDay time);

// The instant at which the local wall clock reads `time` on `date` (the C library's mktime,
// with the summer time left to it). A time that a clock change skips or repeats that day
// resolves as mktime resolves it: one of the instants near it. Reads the local time zone.
std::chrono::system_clock::time_point local_instant(std::chrono::year_month_day date,
                                                    TimeOfDay time);

// What the settings window shows beside the schedule's two entries when their texts cannot be
// saved, and which entries it marks.
struct ScheduleError {
    std::string message;
    bool start = false;  // the start entry is at fault
    bool end = false;    // the end entry is at fault
};

// Nothing when both texts are times of day and differ. Otherwise "時刻を HH:MM で入力してください"
// with the entries that are not times of day marked, or "開始と終了が同じ時刻です" with both
// marked (an empty period would never measure). Pure; the settings window calls it at each edit.
std::optional<ScheduleError> schedule_error(std::string_view start, std::string_view end);

}  // namespace velkarin
