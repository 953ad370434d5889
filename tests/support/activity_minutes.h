#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/activity/activity_log.h"

namespace velkarin::testing {

// The figures of one logged minute: half a turn and 0.625 m per entry.
struct MinuteFigures {
    long long entries = 0;
    double no_picture_s = 0.0;
};

// Appends to the activity log at `path` (its header first when `header`) one line per minute
// whose end runs from `first_end` for `count` minutes, in the process's time zone (TZ), as the
// program writes them; `minute(i)` gives the figures of the i-th minute, or nothing for a
// minute without a line.
inline void write_activity_minutes(
    const std::filesystem::path& path, std::chrono::system_clock::time_point first_end, int count,
    const std::function<std::optional<MinuteFigures>(int index)>& minute, bool header = true) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (header)
        out << ACTIVITY_HEADER << '\n';
    for (int i = 0; i < count; ++i) {
        const std::optional<MinuteFigures> figures = minute(i);
        if (!figures)
            continue;
        ActivityMinute line;
        line.end = first_end + std::chrono::minutes(i);
        line.entries = figures->entries;
        line.rotations = static_cast<double>(figures->entries) * 0.5;
        line.distance_m = static_cast<double>(figures->entries) * 0.625;
        line.no_picture_s = figures->no_picture_s;
        out << activity_line_text(line) << '\n';
    }
}

// A daily rhythm: every minute of `days` days and one more from `first_midnight` logged, with
// 3 entries a minute in bouts of 3 hours, the first from 22:00 on the first day, each next one
// `period_min` minutes (24.5 hours unless given) after the one before. Days for which `gap`
// says so (counted from 0) have no line.
inline void write_rhythm_log(const std::filesystem::path& path,
                             std::chrono::system_clock::time_point first_midnight, int days,
                             int period_min = 24 * 60 + 30,
                             const std::function<bool(int day)>& gap = {}) {
    constexpr int BOUT_MIN = 180;
    constexpr int FIRST_ONSET_MIN = 22 * 60;
    write_activity_minutes(path, first_midnight + std::chrono::minutes(1), (days + 1) * 1440,
                           [&](int i) -> std::optional<MinuteFigures> {
                               if (gap && gap(i / 1440))
                                   return std::nullopt;
                               const int since_onset = i - FIRST_ONSET_MIN;
                               const bool active =
                                   since_onset >= 0 && since_onset % period_min < BOUT_MIN;
                               return MinuteFigures{active ? 3 : 0, 0.0};
                           });
}

}  // namespace velkarin::testing
