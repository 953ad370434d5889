#include "core/activity/night_summary.h"

#include <algorithm>

#include "core/common/local_time.h"
#include "core/common/number_format.h"

namespace velkarin {

namespace {

constexpr double KMH_PER_M_PER_S = 3.6;

}  // namespace

void NightFigures::add(const ActivityMinute& minute_line) {
    if (minute_line.entries > 0)
        ++active_minutes;
    rotations += minute_line.rotations;
    distance_m += minute_line.distance_m;
}

std::string night_summary_line(const NightFigures& f) {
    using std::chrono::floor;
    using std::chrono::minutes;
    // The duration between the two clock readings shown, so that they agree with it; after a
    // step of the wall clock they tell nothing about it, and the monotonic clock does.
    const long long span =
        f.measured
            ? floor<minutes>(*f.measured).count()
            : std::max<long long>(0, (floor<minutes>(f.end) - floor<minutes>(f.start)).count());
    const double minute_s = static_cast<double>(f.minute.count());
    const double average =
        f.active_minutes > 0 ? f.distance_m / (f.active_minutes * minute_s) * KMH_PER_M_PER_S : 0.0;
    return "測定まとめ: " + format_local_time(f.start, "%H:%M") + "〜" +
           format_local_time(f.end, "%H:%M") + " (" + std::to_string(span / 60) + "時間" +
           std::to_string(span % 60) + "分), 活動 " + std::to_string(f.active_minutes) +
           "分, 回転数 " + format_fixed(f.rotations, 1) + ", 距離 " +
           format_fixed(f.distance_m, 2) + "m, 平均 " + format_fixed(average, 1) + " km/h, 最高 " +
           format_fixed(f.best_kmh, 1) + " km/h";
}

}  // namespace velkarin
