#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/activity/chart_data.h"
#include "core/common/text_file.h"

namespace velkarin {

// The bin widths an actogram offers, in minutes.
inline constexpr int ACTOGRAM_BIN_MINUTES[] = {1, 5, 10, 30, 60};

// The most bins one actogram holds (two years of one-minute bins, some 34 MB): a range longer
// than that for its bin width keeps its latest days.
inline constexpr long long ACTOGRAM_MAX_BINS = 1440LL * 732;

// What an actogram shows: rows of 24 hours of elapsed time, the first starting at
// `day_start_hour` on the local clock on `first_day`, each next one 24 hours later (so after a
// change to or from summer time a row starts at another local hour), down to the row of
// `last_day`. A day left open is the first, or last, row day of the log (see row_day).
struct ActogramChoice {
    int bin_minutes = 10;    // one of ACTOGRAM_BIN_MINUTES
    int day_start_hour = 0;  // 0 to 23
    std::optional<CalendarDay> first_day;
    std::optional<CalendarDay> last_day;
};

// One bin's figures from the log's minutes that end in it.
struct ActogramBin {
    long long entries = 0;
    double rotations = 0.0;
    double distance_m = 0.0;
    double measured_s = 0.0;  // seconds of lines with a picture, at most the bin's length
};

// The day whose row a log line falls in for rows that start at `day_start_hour`: the local date
// of the second before the minute's end, `day_start_hour` hours earlier, on the clock the line
// was written with. Pure function.
CalendarDay row_day(const LocalStamp& time, int day_start_hour);

// The bins of an actogram: one unbroken sequence of equal bins from the first row's start,
// rows() × bins_per_row() of them. A minute counts in the bin that holds the second before its
// end (its time taken with its own UTC offset, so the night of a clock change counts each
// minute once and in order). A bin is missing when more than half of it was not measured: the
// seconds of its minutes' lines, less their seconds without a picture, cover half the bin or
// less. A line whose metres are not a finite number from 0 to MINUTE_LIMIT_M is left out (and
// counted), as the graph tab does. Holds its bins only (about 32 bytes each), whatever the log
// holds. Used by one thread.
class Actogram {
public:
    // Empty bins for `rows` rows of `bin_minutes` from `first_start`; `clipped_days` tells how
    // many days the range lost to ACTOGRAM_MAX_BINS.
    Actogram(std::chrono::system_clock::time_point first_start, int rows, int bin_minutes,
             int clipped_days = 0);

    // Counts one line of the log; lines outside the bins are ignored. Any order.
    void add(const ActivityLine& line);

    std::chrono::system_clock::time_point first_start() const { return first_start_; }
    int rows() const { return rows_; }
    int bin_minutes() const { return bin_minutes_; }
    int bins_per_row() const { return 1440 / bin_minutes_; }
    const std::vector<ActogramBin>& bins() const { return bins_; }
    // The start of bin `index` (of all bins; may be one past the last).
    std::chrono::system_clock::time_point bin_start(long long index) const;
    // The start of row `row`: first_start() and 24 hours more per row.
    std::chrono::system_clock::time_point row_start(int row) const;
    // The share of bin `index` that was not measured, 0 to 1.
    double missing_share(long long index) const;
    // Whether more than half of bin `index` was not measured.
    bool missing(long long index) const;
    // The lines left out so far.
    long long left_out() const { return left_out_; }
    // The days left off the start of the range to keep within ACTOGRAM_MAX_BINS.
    int clipped_days() const { return clipped_days_; }

private:
    std::chrono::system_clock::time_point first_start_;
    int rows_;
    int bin_minutes_;
    std::vector<ActogramBin> bins_;
    int clipped_days_;
    long long left_out_ = 0;
};

// The local time of `hour`:00 on `day` in the process's time zone (TZ), as mktime resolves it:
// an hour that a change to summer time skips is taken as the hour after the change.
std::chrono::system_clock::time_point local_hour_start(CalendarDay day, int hour);

// Reads the log at `log_file` (chunked, with read_activity_log) into an actogram of `choice`.
// A day the choice leaves open takes one more read to find the log's first or last row day;
// a log without lines then gives no rows. A first day after the last gives no rows. Returns
// false with `error` when the log exists and cannot be read.
bool read_actogram(const std::filesystem::path& log_file, const ActogramChoice& choice,
                   std::optional<Actogram>& actogram, std::string& error);

// Whether `name` suits the first line of an AWD file: 1 to 64 printable ASCII characters.
bool valid_awd_name(std::string_view name);

// The actogram in ClockLab's text format (.AWD): the lines `name`, the first row's start date
// as "dd-mon-yyyy" (lower-case month), its start time "HH:MM", the bin length in minutes times
// 4, three placeholder lines (age, id, sex), then one line per bin with its entries, or -1 for
// a missing bin. CRLF line ends, ASCII only. Pieces go to `sink` as they are made; false when
// the sink failed. `name` must be valid_awd_name.
bool actogram_awd(const Actogram& actogram, std::string_view name, const TextSink& sink);

// The actogram's bins as CSV in the activity log's conventions: header
// "start,entries,rotations,distance_m,missing", one line per bin with its start as local
// ISO 8601 with the offset, its figures as the log writes numbers and missing 0 or 1; UTF-8
// without byte order mark, LF line ends. False when the sink failed.
bool actogram_csv(const Actogram& actogram, const TextSink& sink);

// The formats an actogram is written in.
enum class ActogramFormat { Awd, Csv };

// Writes `actogram` to `target` in `format` (write_file_atomically_streamed: the file is
// complete or not there, an old one stays as it was). `name` is the AWD file's name line. False
// with `error` when the name is not valid_awd_name (for AWD) or the file cannot be written. The
// window and the command-line tool write through this, so that they give the same bytes.
bool write_actogram(const Actogram& actogram, ActogramFormat format, std::string_view name,
                    const std::filesystem::path& target, std::string& error);

// read_actogram of `choice`, then write_actogram; false with `error` when either fails (the
// target is then not touched).
bool export_actogram(const std::filesystem::path& log_file, const ActogramChoice& choice,
                     ActogramFormat format, std::string_view name,
                     const std::filesystem::path& target, std::string& error);

}  // namespace velkarin
