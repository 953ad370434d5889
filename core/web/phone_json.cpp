/*
 * Builds the JSON objects that the page's server sends from wheel snapshots, the stored history
 * and nightly activity, and converts between day texts and calendar days. Both day parsers share
 * one helper that reads fixed positions and checks the calendar. The JSON builders get the data
 * and the time, day or night to show from the caller. A record time that cannot be read becomes
 * null instead of failing the answer.
 */
#include "core/web/phone_json.h"

#include <cstdio>

#include "core/activity/actogram.h"
#include "core/automation/time_of_day.h"
#include "core/common/local_time.h"

namespace velkarin {

namespace {

// `count` ASCII digits of `text` from `at`, as a number; nothing when one is no digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Reads `text` without a bounds check, so the caller must make sure that `at + count` stays
    // within its size. "07" gives 0, then 0 * 10 + 7 = 7.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY<separator>MM<separator>DD" at the start of `text`, a valid day.
std::optional<CalendarDay> day_at_start(std::string_view text, char separator) {
    // The length test comes first because it covers every position read below; text after the
    // tenth character is ignored here.
    if (text.size() < 10 || text[4] != separator || text[7] != separator)
        return std::nullopt;
    const auto y = digits(text, 0, 4);
    const auto m = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    if (!y || !m || !d)
        return std::nullopt;
    const CalendarDay day{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                          std::chrono::day{static_cast<unsigned>(*d)}};
    // Digits alone do not make a date: 2026-02-30 gets this far and is turned down here.
    if (!day.ok())
        return std::nullopt;
    return day;
}

}  // namespace

std::string wheel_state(const WheelSnapshot& snapshot) {
    if (snapshot.measuring)
        return "measuring";
    return snapshot.previewing ? "previewing" : "stopped";
}

CalendarDay night_of(std::chrono::system_clock::time_point time) {
    const CalendarDay today = local_date(time);
    // Comparing as text works because %H has two digits: 07:16 on 2026-12-15 gives "07" < "12", so
    // the night is 2026-12-14.
    if (format_local_time(time, "%H") >= "12")
        return today;
    // Going through sys_days lets the subtraction cross month and year ends: 2026-01-01 gives
    // 2025-12-31.
    return CalendarDay{std::chrono::sys_days(today) - std::chrono::days(1)};
}

std::string day_text(CalendarDay day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::optional<CalendarDay> parse_day_text(std::string_view text) {
    if (text.size() != 10)
        return std::nullopt;
    return day_at_start(text, '-');
}

std::optional<std::string> record_time_iso8601(std::string_view datetime) {
    if (datetime.size() != 16 || datetime[10] != ' ')
        return std::nullopt;
    const auto day = day_at_start(datetime, '/');
    const auto time = parse_time_of_day(datetime.substr(11));
    if (!day || !time)
        return std::nullopt;
    return format_local_iso8601(local_instant(*day, *time));
}

nlohmann::ordered_json now_json(const WheelSnapshot& snapshot,
                                std::chrono::system_clock::time_point now) {
    nlohmann::ordered_json json;
    json["now"] = format_local_iso8601(now);
    json["state"] = wheel_state(snapshot);
    json["picture_lost"] = snapshot.picture_lost;
    json["status"] = snapshot.status.text;
    json["status_colour"] = snapshot.status.colour;
    json["turns"] = snapshot.total_rotations;
    json["distance_m"] = snapshot.total_distance_m;
    json["speed_kmh"] = snapshot.speed_kmh;
    json["best_kmh"] = snapshot.best_kmh;
    json["alerts"] = snapshot.alerts;
    json["night"] = day_text(night_of(now));
    return json;
}

nlohmann::ordered_json history_json(const nlohmann::ordered_json& history, int limit,
                                    CalendarDay today) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    if (history.is_array()) {
        for (const auto& entry : history) {
            // Counts the records taken, so entries passed over do not use up the limit. Entries
            // are taken from the front in stored order, without sorting.
            if (static_cast<int>(records.size()) >= limit)
                break;
            // Must precede the reads below: operator[] on a const object needs the key to exist,
            // and get<std::string>() throws for another type.
            if (!is_history_record(entry))
                continue;
            const auto iso = record_time_iso8601(entry["datetime"].get<std::string>());
            nlohmann::ordered_json record;
            // A time that cannot be converted becomes null, and the record keeps its rotations and
            // distance.
            record["datetime"] = iso ? nlohmann::ordered_json(*iso) : nlohmann::ordered_json();
            record["rotations"] = entry["rotations"];
            record["distance_m"] = entry["distance"];
            records.push_back(std::move(record));
        }
    }
    nlohmann::ordered_json days = nlohmann::ordered_json::array();
    static const nlohmann::ordered_json no_records = nlohmann::ordered_json::array();
    // Binds without copying the history. The daily metres use the whole list, whatever the limit.
    const nlohmann::ordered_json& list = history.is_array() ? history : no_records;
    for (const DayMetres& day : metres_per_day(list, today, HISTORY_DAYS))
        days.push_back({{"day", day_text(day.day)}, {"distance_m", day.distance_m}});
    nlohmann::ordered_json json;
    json["records"] = std::move(records);
    json["last_30_days"] = std::move(days);
    return json;
}

nlohmann::ordered_json night_json(const NightMap& nights, CalendarDay night) {
    const auto found = nights.find(night);
    // Must live as long as `activity`, which refers to it when the night is not found.
    const NightActivity empty;
    const NightActivity& activity = found == nights.end() ? empty : found->second;
    nlohmann::ordered_json json;
    json["night"] = day_text(night);
    json["start"] = format_local_iso8601(local_hour_start(night, 12));
    json["bin_s"] = NIGHT_BIN_S;
    json["bins"] = activity.distance_m;
    json["total_m"] = activity.total_m;
    return json;
}

}  // namespace velkarin
