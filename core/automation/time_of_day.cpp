/*
 * Converts between typed text, TimeOfDay and instants of the local clock. schedule_error runs both
 * texts through parse_time_of_day, which refuses whatever does not fit, so a parsed time has an
 * hour of 0-23 and a minute of 0-59.
 */
#include "core/automation/time_of_day.h"

#include <ctime>

namespace velkarin {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Without a colon find returns npos, which is refused here too; with the exact length checked
    // next, every index below stays inside the text.
    if (colon != 1 && colon != 2)
        return std::nullopt;
    if (text.size() != colon + 3)
        return std::nullopt;
    int hour = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_digit(text[i]))
            return std::nullopt;
        hour = hour * 10 + (text[i] - '0');
    }
    const char tens = text[colon + 1];
    const char ones = text[colon + 2];
    if (!is_digit(tens) || !is_digit(ones))
        return std::nullopt;
    const int minute = (tens - '0') * 10 + (ones - '0');
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return TimeOfDay{hour, minute};
}

std::string time_of_day_text(TimeOfDay time) {
    // Hour 7 gives '0' + 0 and '0' + 7, so "07"; values above 99 would not give digits.
    return {static_cast<char>('0' + time.hour / 10), static_cast<char>('0' + time.hour % 10), ':',
            static_cast<char>('0' + time.minute / 10), static_cast<char>('0' + time.minute % 10)};
}

std::chrono::system_clock::time_point local_instant(std::chrono::year_month_day date,
                                                    TimeOfDay time) {
    std::tm local{};
    local.tm_year = static_cast<int>(date.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    // Lets mktime find out whether summer time holds on that date; the 0 from the initialiser
    // would declare standard time.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

std::optional<ScheduleError> schedule_error(std::string_view start, std::string_view end) {
    const std::optional<TimeOfDay> from = parse_time_of_day(start);
    const std::optional<TimeOfDay> to = parse_time_of_day(end);
    if (!from || !to)
        return ScheduleError{"時刻を HH:MM で入力してください", !from, !to};
    if (*from == *to)
        return ScheduleError{"開始と終了が同じ時刻です", true, true};
    return std::nullopt;
}

}  // namespace velkarin
