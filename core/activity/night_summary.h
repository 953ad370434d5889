#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/activity/activity_log.h"

namespace velkarin {

// The figures of one measurement, from its start to its stop, summed from its activity
// minutes.
struct NightFigures {
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    // Set when the wall clock stepped between the start and the end: the time between them on
    // the monotonic clock, the duration shown in place of the difference of the two.
    std::optional<std::chrono::steady_clock::duration> measured;
    std::chrono::seconds minute{60};  // the length of an activity minute
    int active_minutes = 0;           // minutes with at least one entry
    double rotations = 0.0;
    double distance_m = 0.0;
    double best_kmh = 0.0;  // the speed card's highest figure (see SpeedMeter), set by its owner

    // Adds one closed minute of the measurement.
    void add(const ActivityMinute& minute);
};

// "測定まとめ: 22:03〜06:15 (8時間12分), 活動 131分, 回転数 1520.5, 距離 1910.71m, 平均 0.9 km/h,
// 最高 3.2 km/h": the start and stop in local time, the time between them in whole minutes (the
// minutes between the two readings shown, or the measured time when the wall clock stepped), the
// active minutes, the turns and metres, the average speed over the active minutes and the
// highest speed. Pure function (reads the local time zone).
std::string night_summary_line(const NightFigures& figures);

}  // namespace velkarin
