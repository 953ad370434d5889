/*
 * Turns system-clock time points into local-zone text and calendar dates through the C library,
 * with one conversion to broken-down time behind all three public functions.
 */
#include "core/common/local_time.h"

#include <cstdio>
#include <ctime>

namespace velkarin {

namespace {

std::tm to_local_tm(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take the same arguments in opposite order. Both fill the caller's struct,
    // so no static buffer is shared between threads.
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
    const std::size_t length = std::strftime(buf, sizeof buf, pattern, &local);
    // strftime returns 0 when the text and its terminator do not fit in 128 bytes; the buffer is
    // then unspecified, and the zero length gives an empty string.
    return std::string(buf, length);
}

std::string format_local_iso8601(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // The offset is the local wall-clock reading less the UTC one: strftime's %z is not the
    // numeric offset on every C library (older Windows runtimes write the zone's name).
    const std::tm local = to_local_tm(time);
    const sys_seconds local_as_utc =
        sys_days(year{local.tm_year + 1900} / static_cast<unsigned>(local.tm_mon + 1) /
                 static_cast<unsigned>(local.tm_mday)) +
        hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    // For 07:16 local and 22:16 UTC the day before, the difference is 32400 s, so 540 minutes and
    // "+09:00".
    const long long offset_min = (local_as_utc - floor<seconds>(time)).count() / 60;
    // The sign is split off because / and % would both carry it: -210 becomes 210 and prints as
    // "-03:30".
    const long long magnitude = offset_min < 0 ? -offset_min : offset_min;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02lld:%02lld", offset_min < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return format_local_time(time, "%Y-%m-%dT%H:%M:%S") + offset;
}

std::chrono::year_month_day local_date(std::chrono::system_clock::time_point time) {
    const std::tm local = to_local_tm(time);
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace velkarin
