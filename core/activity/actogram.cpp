/*
 * Sorts the activity log's minutes into equal time bins and writes them as AWD or CSV text.
 * read_actogram settles the range of days, with an extra read of the log when a day is left open,
 * then sizes the Actogram and feeds it line by line through add. The writers walk the finished
 * bins in order and hand each piece to a sink, giving up when it refuses one. Bins are placed by
 * elapsed seconds since the first start, while open days are found from each line's local date.
 */
#include "core/activity/actogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/common/local_time.h"

namespace velkarin {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;

namespace {

constexpr long long DAY_S = 86400;
constexpr double MINUTE_S = 60.0;

// Rounds towards minus infinity where plain division cuts towards zero: -1 / 86400 is 0, but that
// second belongs to day -1.
long long floor_div(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

long long day_number(CalendarDay day) {
    return sys_days(day).time_since_epoch().count();
}

// Seconds since the epoch of the line's minute end, taken with its own offset.
long long line_end_s(const LocalStamp& time) {
    // Taking the offset off gives UTC: 09:00 at +540 minutes becomes 00:00 of the same date.
    return day_number(time.date()) * DAY_S + time.seconds_of_day() - time.offset_minutes * 60LL;
}

long long epoch_s(system_clock::time_point time) {
    return std::chrono::floor<seconds>(time).time_since_epoch().count();
}

// The seconds of a line's minute that had a picture.
double measured_seconds(double no_picture_s) {
    // std::clamp would let a NaN through into the bin's sum, so a value that is not finite counts
    // as no picture at all.
    if (!std::isfinite(no_picture_s))
        return 0.0;
    return MINUTE_S - std::clamp(no_picture_s, 0.0, MINUTE_S);
}

}  // namespace

CalendarDay row_day(const LocalStamp& time, int day_start_hour) {
    // With a day start of 6, a minute ending at 06:00 lies 1 second before the row's start and
    // falls to the day before; one ending at 06:01 lies 59 seconds after it and keeps its own
    // date.
    const long long at =
        day_number(time.date()) * DAY_S + time.seconds_of_day() - 1 - day_start_hour * 3600LL;
    return CalendarDay(sys_days(days(floor_div(at, DAY_S))));
}

// bin_minutes must not be 0. rows_ is declared before bins_, so it is already set when bins_ is
// sized from it.
Actogram::Actogram(system_clock::time_point first_start, int rows, int bin_minutes,
                   int clipped_days)
    : first_start_(first_start),
      rows_(std::max(rows, 0)),
      bin_minutes_(bin_minutes),
      bins_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(1440 / bin_minutes)),
      clipped_days_(clipped_days) {}

void Actogram::add(const ActivityLine& line) {
    const long long bin_s = bin_minutes_ * 60LL;
    // One second is taken off so that a minute ending on a bin's edge counts in the bin it closes:
    // with ten-minute bins an end at 600 seconds gives bin 0, one at 660 gives bin 1.
    const long long at = line_end_s(line.time) - 1 - epoch_s(first_start_);
    // The sign needs its own test because -5 / 600 is 0 and would pass as the first bin. This
    // check precedes the one on metres, so left_out_ counts only lines within the range.
    if (at < 0 || at / bin_s >= static_cast<long long>(bins_.size()))
        return;
    if (!is_chart_minute(line)) {
        ++left_out_;
        return;
    }
    ActogramBin& bin = bins_[static_cast<std::size_t>(at / bin_s)];
    bin.entries += line.entries;
    bin.rotations += line.rotations;
    bin.distance_m += line.distance_m;
    // The cap keeps several lines for the same minute from taking missing_share below 0.
    bin.measured_s =
        std::min(static_cast<double>(bin_s), bin.measured_s + measured_seconds(line.no_picture_s));
}

system_clock::time_point Actogram::bin_start(long long index) const {
    return first_start_ + seconds(index * bin_minutes_ * 60LL);
}

system_clock::time_point Actogram::row_start(int row) const {
    return first_start_ + days(row);
}

double Actogram::missing_share(long long index) const {
    // A ten-minute bin with 240 measured seconds gives 1 - 240 / 600 = 0.6 and is missing; one
    // with 300 gives 0.5 and is not. The index must be within bins_.
    const double bin_s = bin_minutes_ * MINUTE_S;
    return 1.0 - bins_[static_cast<std::size_t>(index)].measured_s / bin_s;
}

bool Actogram::missing(long long index) const {
    return missing_share(index) > 0.5;
}

system_clock::time_point local_hour_start(CalendarDay day, int hour) {
    std::tm local{};
    local.tm_year = static_cast<int>(day.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
    local.tm_hour = hour;
    // -1 leaves it to mktime to work out whether summer time applies on that date.
    local.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&local));
}

bool read_actogram(const std::filesystem::path& log_file, const ActogramChoice& choice,
                   std::optional<Actogram>& actogram, std::string& error) {
    std::optional<CalendarDay> first = choice.first_day;
    std::optional<CalendarDay> last = choice.last_day;
    ActivityReadStats stats;
    if (!first || !last) {
        std::optional<CalendarDay> log_first;
        std::optional<CalendarDay> log_last;
        const bool read = read_activity_log(
            log_file,
            [&](const ActivityLine& line) {
                const CalendarDay day = row_day(line.time, choice.day_start_hour);
                if (!log_first || day < *log_first)
                    log_first = day;
                if (!log_last || day > *log_last)
                    log_last = day;
            },
            stats, error);
        if (!read)
            return false;
        if (!first)
            first = log_first;
        if (!last)
            last = log_last;
    }
    const int bins_per_day = 1440 / choice.bin_minutes;
    // Without a usable range the result is still an actogram, with 0 rows, because export_actogram
    // dereferences it after a true result. The date only gives it a start.
    if (!first || !last || *last < *first) {
        const CalendarDay at = first ? *first : last ? *last : CalendarDay(sys_days{});
        actogram.emplace(local_hour_start(at, choice.day_start_hour), 0, choice.bin_minutes);
        return true;
    }
    long long day_count = (sys_days(*last) - sys_days(*first)).count() + 1;
    const long long max_days = ACTOGRAM_MAX_BINS / bins_per_day;
    // One-minute bins allow 1054080 / 1440 = 732 days, so a range of 800 loses its 68 oldest and
    // starts 68 days later.
    const long long clipped = std::max(0LL, day_count - max_days);
    day_count -= clipped;
    const CalendarDay start_day{sys_days(*first) + days(clipped)};
    actogram.emplace(local_hour_start(start_day, choice.day_start_hour),
                     static_cast<int>(day_count), choice.bin_minutes, static_cast<int>(clipped));
    Actogram& bins = *actogram;
    // Lines outside the range are dropped by add. If this read fails, the actogram may be partly
    // filled, so check the result before using it.
    return read_activity_log(
        log_file, [&bins](const ActivityLine& line) { bins.add(line); }, stats, error);
}

bool valid_awd_name(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    // CR and LF fall outside this range; either would shift the header lines that follow the name.
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool actogram_awd(const Actogram& actogram, std::string_view name, const TextSink& sink) {
    static constexpr const char* MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    const CalendarDay date = local_date(actogram.first_start());
    char header[96];
    // The name is added outside this buffer, so its length cannot cut the header short.
    std::snprintf(
        header, sizeof header, "%02u-%s-%04d\r\n%s\r\n%d\r\n", static_cast<unsigned>(date.day()),
        MONTHS[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
        format_local_time(actogram.first_start(), "%H:%M").c_str(), actogram.bin_minutes() * 4);
    std::string head(name);
    head += "\r\n";
    head += header;
    // Age, id and sex: read by nobody, kept for the layout.
    head += "0\r\n0\r\n0\r\n";
    if (!sink(head))
        return false;
    const auto count = static_cast<long long>(actogram.bins().size());
    for (long long i = 0; i < count; ++i) {
        const std::string line =
            actogram.missing(i)
                ? std::string("-1\r\n")
                : std::to_string(actogram.bins()[static_cast<std::size_t>(i)].entries) + "\r\n";
        if (!sink(line))
            return false;
    }
    return true;
}

bool actogram_csv(const Actogram& actogram, const TextSink& sink) {
    if (!sink("start,entries,rotations,distance_m,missing\n"))
        return false;
    const auto count = static_cast<long long>(actogram.bins().size());
    std::string row;
    for (long long i = 0; i < count; ++i) {
        const ActogramBin& bin = actogram.bins()[static_cast<std::size_t>(i)];
        // The offset in the text tells apart the two passes of an hour repeated when summer time
        // ends.
        row = format_local_iso8601(actogram.bin_start(i));
        row += ',';
        row += std::to_string(bin.entries);
        row += ',';
        row += format_log_number(bin.rotations);
        row += ',';
        row += format_log_number(bin.distance_m);
        row += actogram.missing(i) ? ",1\n" : ",0\n";
        if (!sink(row))
            return false;
    }
    return true;
}

bool write_actogram(const Actogram& actogram, ActogramFormat format, std::string_view name,
                    const std::filesystem::path& target, std::string& error) {
    if (format == ActogramFormat::Awd && !valid_awd_name(name)) {
        error = "the name must be 1 to 64 printable ASCII characters";
        return false;
    }
    return write_file_atomically_streamed(
        target,
        [&](const TextSink& sink, std::string& produce_error) {
            produce_error.clear();
            return format == ActogramFormat::Awd ? actogram_awd(actogram, name, sink)
                                                 : actogram_csv(actogram, sink);
        },
        error);
}

bool export_actogram(const std::filesystem::path& log_file, const ActogramChoice& choice,
                     ActogramFormat format, std::string_view name,
                     const std::filesystem::path& target, std::string& error) {
    std::optional<Actogram> actogram;
    // read_actogram fills the optional on every path that returns true, and && skips the write
    // otherwise, so the dereference is valid.
    return read_actogram(log_file, choice, actogram, error) &&
           write_actogram(*actogram, format, name, target, error);
}

}  // namespace velkarin
