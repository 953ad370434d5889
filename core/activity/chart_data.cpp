/*
 * Checks history records and log lines and sums them for the charts. History entries pass a check
 * of shape, then one of size, before history_totals and metres_per_day add them up by their
 * distance in days from today. Log lines go one at a time through ActivityNights::add, which finds
 * the night and the ten-minute bin from the line's own wall clock and keeps the running sums
 * between calls.
 */
#include "core/activity/chart_data.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velkarin {

using std::chrono::days;
using std::chrono::sys_days;

namespace {

constexpr long long DAY_S = 86400;
constexpr long long NOON_S = 43200;

// The caller must make sure that the text reaches at + count; on failure `value` may hold the
// digits read so far.
bool digits_at(const std::string& text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

void add_to(RecordSums& sums, const nlohmann::ordered_json& record) {
    sums.rotations += record["rotations"].get<double>();
    sums.distance_m += record["distance"].get<double>();
    ++sums.records;
}

// A finite number from 0 to `limit`.
bool within(double value, double limit) {
    return std::isfinite(value) && value >= 0.0 && value <= limit;
}

long long floor_div(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

bool is_history_record(const nlohmann::ordered_json& entry) {
    if (!entry.is_object())
        return false;
    const auto datetime = entry.find("datetime");
    const auto rotations = entry.find("rotations");
    const auto distance = entry.find("distance");
    return datetime != entry.end() && datetime->is_string() && rotations != entry.end() &&
           rotations->is_number() && distance != entry.end() && distance->is_number();
}

// The shape is checked first because operator[] on a const JSON object needs the key to exist.
bool is_chart_record(const nlohmann::ordered_json& entry) {
    return is_history_record(entry) && within(entry["rotations"].get<double>(), RECORD_LIMIT) &&
           within(entry["distance"].get<double>(), RECORD_LIMIT);
}

bool is_chart_minute(const ActivityLine& line) {
    return within(line.distance_m, MINUTE_LIMIT_M);
}

std::optional<CalendarDay> record_day(const nlohmann::ordered_json& entry) {
    if (!is_history_record(entry))
        return std::nullopt;
    const std::string& text = entry["datetime"].get_ref<const std::string&>();
    int year = 0;
    int month = 0;
    int day = 0;
    // The length test comes first so that the fixed positions exist. Whatever follows the tenth
    // character is ignored.
    if (text.size() < 10 || text[4] != '/' || text[7] != '/' || !digits_at(text, 0, 4, year) ||
        !digits_at(text, 5, 2, month) || !digits_at(text, 8, 2, day))
        return std::nullopt;
    const CalendarDay date{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
    // Digits alone are not enough: "2024/02/30" gets this far and is turned down here.
    if (!date.ok())
        return std::nullopt;
    return date;
}

HistoryTotals history_totals(const nlohmann::ordered_json& list, CalendarDay today) {
    HistoryTotals totals;
    const sys_days last = sys_days(today);
    for (const nlohmann::ordered_json& entry : list) {
        if (!is_history_record(entry))
            continue;
        if (!is_chart_record(entry)) {
            ++totals.left_out;
            continue;
        }
        add_to(totals.all, entry);
        const std::optional<CalendarDay> day = record_day(entry);
        if (!day)
            continue;
        // With today 10 May, a record of 4 May has age 6 and counts in both spans; one of 3 May
        // has age 7 and counts only in the 30 days. A future date gives a negative age and counts
        // only in `all`.
        const long long age = (last - sys_days(*day)).count();
        if (age == 0)
            add_to(totals.today, entry);
        if (age >= 0 && age < 7)
            add_to(totals.last_7_days, entry);
        if (age >= 0 && age < 30)
            add_to(totals.last_30_days, entry);
    }
    return totals;
}

std::vector<DayMetres> metres_per_day(const nlohmann::ordered_json& list, CalendarDay today,
                                      int count) {
    std::vector<DayMetres> bars;
    if (count <= 0)
        return bars;
    const sys_days first = sys_days(today) - days(count - 1);
    // Every day gets its bar up front, so a record's distance in days from `first` is its index.
    for (int i = 0; i < count; ++i)
        bars.push_back({CalendarDay(first + days(i)), 0.0});
    for (const nlohmann::ordered_json& entry : list) {
        const std::optional<CalendarDay> day = record_day(entry);
        if (!day || !is_chart_record(entry))
            continue;
        const long long index = (sys_days(*day) - first).count();
        if (index >= 0 && index < count)
            bars[static_cast<std::size_t>(index)].distance_m += entry["distance"].get<double>();
    }
    return bars;
}

void ActivityNights::add(const ActivityLine& line) {
    if (!is_chart_minute(line)) {
        ++left_out_;
        return;
    }
    // Seconds from the local noon of the day before the line's date to the second before the
    // minute's end.
    const long long day_number = sys_days(line.time.date()).time_since_epoch().count();
    // Noon is the zero point. A minute ending at 00:10 on 2 May lies 43799 seconds after noon on 1
    // May, so it goes to that night's bin 72; one ending at 12:00 sharp is the last second of the
    // night before, bin 143.
    const long long at = day_number * DAY_S + line.time.seconds_of_day() - 1 - NOON_S;
    const long long night_number = floor_div(at, DAY_S);
    const long long second_of_night = at - night_number * DAY_S;
    const auto bin = static_cast<std::size_t>(
        std::min<long long>(second_of_night / NIGHT_BIN_S, NIGHT_BINS - 1));
    // The null test is needed because night number 0 is a real day, the epoch's. The pointer stays
    // valid as nights are added, since std::map does not move its elements.
    if (last_night_ == nullptr || night_number != last_night_number_) {
        last_night_ = &nights_[CalendarDay(sys_days(days(night_number)))];
        last_night_number_ = night_number;
    }
    NightActivity& night = *last_night_;
    night.distance_m[bin] += line.distance_m;
    night.entries += line.entries;
    night.total_m += line.distance_m;
}

}  // namespace velkarin
