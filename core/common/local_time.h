#pragma once

#include <chrono>
#include <string>

namespace velkarin {

// `time` in the local time zone, formatted with a strftime pattern.
std::string format_local_time(std::chrono::system_clock::time_point time, const char* pattern);

// `time` in the local time zone as ISO 8601 with its offset from UTC, to the second:
// "2026-12-15T07:16:00+09:00". Times of the night of a clock change stay in order.
std::string format_local_iso8601(std::chrono::system_clock::time_point time);

// The calendar day of `time` in the local time zone.
std::chrono::year_month_day local_date(std::chrono::system_clock::time_point time);

}  // namespace velkarin
