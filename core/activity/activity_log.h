#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velkarin {

// The first line of the activity log.
inline constexpr const char* ACTIVITY_HEADER = "time,entries,rotations,distance_m,no_picture_s";

// One minute of a measurement, as the activity log keeps it.
struct ActivityMinute {
    std::chrono::system_clock::time_point end;  // the clock-aligned end of the minute
    long long entries = 0;                      // marker entries counted in it
    double rotations = 0.0;                     // turns counted in it
    double distance_m = 0.0;                    // metres counted in it
    double no_picture_s = 0.0;                  // seconds of it without a picture
};

// A local time as a log line writes it: the wall-clock fields and the offset from UTC.
struct LocalStamp {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offset_minutes = 0;

    std::chrono::year_month_day date() const {
        return std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    }
    // Seconds since the local midnight of date().
    int seconds_of_day() const { return (hour * 60 + minute) * 60 + second; }
};

// One well-formed line read back from the log.
struct ActivityLine {
    LocalStamp time;
    long long entries = 0;
    double rotations = 0.0;
    double distance_m = 0.0;
    double no_picture_s = 0.0;
};

// What a read found besides the lines it handed on.
struct ActivityReadStats {
    std::size_t lines = 0;    // well-formed data lines
    std::size_t skipped = 0;  // malformed lines and a partial last line
};

// The number as the log writes it: the shortest digits that read back to the same double
// ("0", "0.5", "7.5398223686155035").
std::string format_log_number(double value);

// The data line of `minute`, without its line break.
std::string activity_line_text(const ActivityMinute& minute);

// The log is read in chunks of this size, so that a read holds no more of it in memory.
inline constexpr std::size_t ACTIVITY_READ_CHUNK = 64 * 1024;
// Longer lines are malformed whatever they hold; no more of a line is kept across chunks.
inline constexpr std::size_t ACTIVITY_LINE_MAX = 1024;

// Appends `lines` (each without its line break) to the log at `path`: writes the header first
// when the file is missing or empty. A last line without its line break (a crash or a full disk
// cut it short) is first cut back to the end of the line before it; only when that fails does
// a line break go first, so that the cut line stays a line of its own and is skipped when read.
// Never rewrites a whole line that is there. `written` receives how many of `lines` reached the
// file whole, in order: all of them on success. On failure returns false and describes it in
// `error`; the lines written before the failure stay, and a line the failure cut short is cut
// back off the file (or, if that fails too, at the start of the next append). Any thread, one
// writer at a time.
bool append_activity_lines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                           std::size_t& written, std::string& error);

// Reads the log at `path` chunk by chunk (ACTIVITY_READ_CHUNK) and calls `on_line` for every
// well-formed data line in file order. The header, blank lines, malformed lines (longer than
// ACTIVITY_LINE_MAX among them) and a last line without its line break (a write cut short) are
// skipped and counted in `stats`; a line may end in CRLF. A missing file is an empty log.
// Returns false with `error` only when the file exists and cannot be read.
bool read_activity_log(const std::filesystem::path& path,
                       const std::function<void(const ActivityLine&)>& on_line,
                       ActivityReadStats& stats, std::string& error);

// One data line parsed; false when it is not well formed. Pure function.
bool parse_activity_line(std::string_view text, ActivityLine& line);

}  // namespace velkarin
