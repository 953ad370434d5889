#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/web/phone_feed.h"

namespace velkarin {

// The JSON answers of the phone page's API (README lists their fields). Pure
// functions of their arguments and the local time zone; any thread.

// How many records /api/history gives by default, and at most.
inline constexpr int HISTORY_DEFAULT_LIMIT = 10;
inline constexpr int HISTORY_MAX_LIMIT = 1000;
// The days of the history's daily metres.
inline constexpr int HISTORY_DAYS = 30;

// "measuring", "previewing" (the settings window shows the camera) or "stopped".
std::string wheel_state(const WheelSnapshot& snapshot);

// The night that `time` falls in: its first day (a night runs from 12:00 to 12:00 the next day
// on the local clock).
CalendarDay night_of(std::chrono::system_clock::time_point time);

// "2026-12-15"; and back: exactly "YYYY-MM-DD" naming a valid day, else nothing.
std::string day_text(CalendarDay day);
std::optional<CalendarDay> parse_day_text(std::string_view text);

// A record's local "YYYY/MM/DD HH:MM" as ISO 8601 with the offset the local clock had then
// ("2026-12-15T07:16:00+09:00"); nothing for any other text or an invalid date or time.
std::optional<std::string> record_time_iso8601(std::string_view datetime);

// /api/now: the snapshot at `now` (never its image).
nlohmann::ordered_json now_json(const WheelSnapshot& snapshot,
                                std::chrono::system_clock::time_point now);

// /api/history: the newest `limit` records of `history` (entries that are no records are
// passed over) and the metres of each of the HISTORY_DAYS days that end with `today`.
nlohmann::ordered_json history_json(const nlohmann::ordered_json& history, int limit,
                                    CalendarDay today);

// /api/activity: the ten-minute bins of the night of `night` in metres; a night without data
// gives zeros.
nlohmann::ordered_json night_json(const NightMap& nights, CalendarDay night);

}  // namespace velkarin
