#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace velkarin::testing {

// Runs a test in a fixed time zone (POSIX rules, no time zone files needed) and puts the old
// one back at its end.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Japan (no summer time) and Germany (summer time from the last Sunday of March, 02:00, to
// the last Sunday of October, 03:00).
inline constexpr const char* JAPAN = "JST-9";
inline constexpr const char* GERMANY = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace velkarin::testing
