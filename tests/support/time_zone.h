#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <regex>
#include <stdexcept>
#endif

namespace velkarin::testing {

// Runs a test in a fixed time zone, given as a POSIX TZ value, and puts the old one back at its
// end. Any thread that no other thread reads the local time on meanwhile.
//
// POSIX: the C library reads the rules from TZ itself (no time zone files needed).
//
// Windows: the C runtime reads TZ in a form of its own, NAME[+|-]h[:mm]NAME, which is the POSIX
// one for a zone without summer time ("JST-9", "NST3:30"), but it gives any summer time the
// United States' dates and no zone with other rules can be set that way; the system's zone
// cannot be changed by a test either. So a zone without summer time goes to the C runtime's
// TZ, and a zone with summer time ("CET-1CEST,M3.5.0,M10.5.0/3") must be the system's own zone:
// the constructor checks that GetTimeZoneInformation has the same offsets and dates and removes
// TZ, so that the C runtime follows the system's zone. Under Wine the system's zone is the one
// of the TZ variable Wine was started with. When it is another zone, the constructor throws
// (the test fails with the reason).
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
#ifdef _WIN32
        _set(_system_zone_has(tz) ? "" : tz);
#else
        ::setenv("TZ", tz, 1);
        ::tzset();
#endif
    }
    ~TimeZone() {
#ifdef _WIN32
        _set(had_ ? old_.c_str() : "");
#else
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
#ifdef _WIN32
    // Sets the C runtime's TZ ("" removes it) and makes it read it again.
    static void _set(const char* tz) {
        _putenv_s("TZ", tz);
        _tzset();
    }

    // False for a zone without summer time. For one with summer time, true when the system's
    // zone has its offsets and dates; throws std::runtime_error when it has not, and
    // std::invalid_argument for a value of another form.
    static bool _system_zone_has(const char* tz) {
        // NAME offset [NAME,Mmonth.week.weekday[/hour],Mmonth.week.weekday[/hour]]
        static const std::regex form(R"(([A-Za-z]{3,})([+-]?)(\d{1,2})(?::(\d{2}))?)"
                                     R"((?:([A-Za-z]{3,}))"
                                     R"(,M(\d{1,2})\.(\d)\.(\d)(?:/(\d{1,2}))?)"
                                     R"(,M(\d{1,2})\.(\d)\.(\d)(?:/(\d{1,2}))?)?)");
        std::cmatch m;
        if (!std::regex_match(tz, m, form))
            throw std::invalid_argument(std::string("time zone '") + tz +
                                        "': not of the form NAME[+|-]h[:mm]"
                                        "[NAME,Mm.w.d[/h],Mm.w.d[/h]]");
        if (!m[5].matched)
            return false;
        const auto number = [&m](int i, int otherwise) {
            return m[i].matched ? std::stoi(m[i].str()) : otherwise;
        };
        // TZ's offset is what is added to the local time to give UTC, as Windows' Bias is.
        const int bias = (m[2] == "-" ? -1 : 1) * (number(3, 0) * 60 + number(4, 0));
        const auto same_date = [](const SYSTEMTIME& date, int month, int week, int weekday,
                                  int hour) {
            return date.wYear == 0 && date.wMonth == month && date.wDay == week &&
                   date.wDayOfWeek == weekday && date.wHour == hour && date.wMinute == 0;
        };
        TIME_ZONE_INFORMATION system{};
        const bool same = GetTimeZoneInformation(&system) != TIME_ZONE_ID_INVALID &&
                          system.Bias + system.StandardBias == bias &&
                          system.DaylightBias - system.StandardBias == -60 &&
                          same_date(system.DaylightDate, number(6, 0), number(7, 0), number(8, 0),
                                    number(9, 2)) &&
                          same_date(system.StandardDate, number(10, 0), number(11, 0),
                                    number(12, 0), number(13, 2));
        if (!same) {
            char name[64] = "";
            WideCharToMultiByte(CP_UTF8, 0, system.StandardName, -1, name, sizeof name, nullptr,
                                nullptr);
            throw std::runtime_error(
                std::string("time zone '") + tz +
                "': the Windows C runtime gives summer time other dates, so it must be the "
                "system's zone (under Wine: the TZ Wine starts with), which is '" +
                name + "' (bias " + std::to_string(system.Bias) + " min)");
        }
        return true;
    }
#endif

    bool had_ = false;
    std::string old_;
};

// Japan (no summer time) and Germany (summer time from the last Sunday of March, 02:00, to
// the last Sunday of October, 03:00). On Windows, a test in GERMANY needs the system's zone to
// be Germany's (see TimeZone): the Windows build runs such tests under Wine with TZ=GERMANY.
inline constexpr const char* JAPAN = "JST-9";
inline constexpr const char* GERMANY = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace velkarin::testing
