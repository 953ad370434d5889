/*
 * Formats points in time as local time, or takes the calendar date from them. All of it goes
 * through to_local_tm, which uses the reentrant conversion of each platform, whose arguments come
 * in opposite order.
 */
#include "local_time.h"

#include <ctime>

namespace velkarin {

namespace {

std::tm to_local_tm(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

}  // namespace

std::string format_local_time(std::chrono::system_clock::time_point time, const char* pattern) {
    const std::tm local = to_local_tm(time);
    char buf[128];
    // strftime returns 0 when the result does not fit into the buffer, which gives an empty
    // string.
    const std::size_t length = std::strftime(buf, sizeof buf, pattern, &local);
    return std::string(buf, length);
}

std::string format_local_iso8601(std::chrono::system_clock::time_point time) {
    // strftime's %z gives "+0900"; ISO 8601's extended form puts a colon in it.
    std::string text = format_local_time(time, "%Y-%m-%dT%H:%M:%S%z");
    // "+0900" becomes "+09:00". The length check keeps size() - 2 from wrapping on an empty text.
    if (text.size() >= 5)
        text.insert(text.size() - 2, 1, ':');
    return text;
}

std::chrono::year_month_day local_date(std::chrono::system_clock::time_point time) {
    const std::tm local = to_local_tm(time);
    // tm_year counts from 1900 and tm_mon from 0.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace velkarin
