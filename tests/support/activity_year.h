#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/activity/activity_log.h"

namespace velkarin::testing {

// Writes an activity log of every minute of 2025 (525,600 lines, Japan's offset), each minute
// with `entries(day, minute)` entries of half a turn and 0.628 m; `day` counts from 1 January
// (0 to 364), `minute` is the minute's end in the day (1 to 1440). For the tests and
// benchmarks of year-sized logs.
inline void write_activity_year(const std::filesystem::path& path,
                                const std::function<int(int day, int minute)>& entries) {
    using namespace std::chrono;
    std::ofstream out(path, std::ios::binary);
    out << ACTIVITY_HEADER << '\n';
    char line[96];
    for (int day = 0; day < 365; ++day) {
        const year_month_day date{sys_days(year{2025} / January / 1) + days(day)};
        for (int minute = 1; minute <= 1440; ++minute) {
            const year_month_day end_date =
                minute == 1440 ? year_month_day{sys_days(date) + days(1)} : date;
            const int end = minute % 1440;
            const int count = entries(day, minute);
            std::snprintf(line, sizeof line, "%04d-%02u-%02uT%02d:%02d:00+09:00,%d,%g,%.17g,0\n",
                          static_cast<int>(end_date.year()),
                          static_cast<unsigned>(end_date.month()),
                          static_cast<unsigned>(end_date.day()), end / 60, end % 60, count,
                          count * 0.5, count * 0.6283185307179586);
            out << line;
        }
    }
}

}  // namespace velkarin::testing
