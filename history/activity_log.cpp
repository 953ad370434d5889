/*
 * Turns activity minutes into comma-separated lines, appends them to a log file and reads such a
 * file back. Appending inspects the end of the file first, so that new lines start on a line of
 * their own. Reading hands each row that parses to a callback and counts the others as skipped
 * instead of giving up. File failures come back as false, with a message in the caller's string.
 */
#include "activity_log.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "common/local_time.h"

namespace velkarin {

namespace fs = std::filesystem;

namespace {

// Reads a fixed number of decimal digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // Checked before the loop so that no index can run past the text.
    if (at + count > text.size())
        return false;
    // The result is built up in place, so a failure can leave a partial number: "12x4" returns
    // false with 12 in value.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "2026-12-15T07:16:00+09:00"
bool parse_stamp(std::string_view text, LocalStamp& stamp) {
    // The length test comes first and makes the fixed positions after it valid to index. It also
    // means that the offset must be written out: a stamp ending in "Z" is too short and is
    // refused.
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
        text[22] != ':')
        return false;
    int month = 0;
    int day = 0;
    int offset_hours = 0;
    int offset_minutes = 0;
    if (!digits(text, 0, 4, stamp.year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, stamp.hour) || !digits(text, 14, 2, stamp.minute) ||
        !digits(text, 17, 2, stamp.second) || !digits(text, 20, 2, offset_hours) ||
        !digits(text, 23, 2, offset_minutes))
        return false;
    stamp.month = static_cast<unsigned>(month);
    stamp.day = static_cast<unsigned>(day);
    // Two digits can still spell an impossible date or time, such as February 30 or hour 24.
    // Second 60 is let through, as a leap second is written that way.
    if (!stamp.date().ok() || stamp.hour > 23 || stamp.minute > 59 || stamp.second > 60 ||
        offset_minutes > 59)
        return false;
    // The sign covers hours and minutes together: "+09:00" gives 540 and "-03:30" gives -210.
    stamp.offset_minutes = (text[19] == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes);
    return true;
}

// Accepts a field only when the number fills it completely. from_chars alone would take 12 from
// "12x", so the end pointer is compared as well.
template <typename T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Takes the reason from errno, so call it straight after the operation that failed, before another
// call can change it.
std::string describe(const char* what, const fs::path& path) {
    return std::string(what) + " '" + path.string() + "': " + std::strerror(errno);
}

// Whether the existing, non-empty file ends with a line break.
bool ends_with_line_break(const fs::path& path, bool& result, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    // Seeking to one byte before the end fails on an empty file, which is why the caller handles
    // size 0 separately.
    if (!in || !in.seekg(-1, std::ios::end)) {
        error = describe("cannot read", path);
        return false;
    }
    char last = 0;
    if (!in.get(last)) {
        error = describe("cannot read", path);
        return false;
    }
    result = last == '\n';
    return true;
}

}  // namespace

// to_chars without a precision writes the shortest text that reads back as the same double, and it
// ignores the locale. A locale's decimal comma would otherwise split one number into two fields.
std::string format_log_number(double value) {
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

// The field order has to match parse_activity_line. The stamp is the end of the minute, not its
// start, and the line break is left to append_activity_lines.
std::string activity_line_text(const ActivityMinute& minute) {
    return format_local_iso8601(minute.end) + ',' + std::to_string(minute.entries) + ',' +
           format_log_number(minute.rotations) + ',' + format_log_number(minute.distance_m) + ',' +
           format_log_number(minute.no_picture_s);
}

bool append_activity_lines(const fs::path& path, const std::vector<std::string>& lines,
                           std::string& error) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const std::uintmax_t size = exists ? fs::file_size(path, ec) : 0;
    // One test covers both calls: if the existence check itself fails, file_size is not called and
    // the error is still in ec.
    if (ec) {
        error = "cannot read '" + path.string() + "': " + ec.message();
        return false;
    }
    std::string text;
    // An existing but empty file is treated like a new one and gets the header too.
    if (size == 0) {
        text += ACTIVITY_HEADER;
        text += '\n';
    } else {
        // If the last write was cut short, the file ends in mid-line. Adding a break first leaves
        // that fragment on its own line instead of joining it to the first new one.
        bool line_break = true;
        if (!ends_with_line_break(path, line_break, error))
            return false;
        if (!line_break)
            text += '\n';
    }
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    // Cleared so that a failure message does not quote an error left over from earlier calls.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
        error = describe("cannot open", path);
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream buffers its output, so a full disk may only show when the bytes are pushed out.
    // Flushing before the test lets that failure reach the caller.
    out.flush();
    if (!out) {
        error = describe("cannot write", path);
        return false;
    }
    return true;
}

// Expects exactly five fields. On failure `line` may already be partly overwritten, so use it only
// after a true result.
bool parse_activity_line(std::string_view text, ActivityLine& line) {
    std::string_view fields[5];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Tested before the store, so a sixth field is refused instead of being written past the
        // array.
        if (count == 5)
            return false;
        fields[count++] = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return count == 5 && parse_stamp(fields[0], line.time) &&
           parse_number(fields[1], line.entries) && line.entries >= 0 &&
           parse_number(fields[2], line.rotations) && parse_number(fields[3], line.distance_m) &&
           parse_number(fields[4], line.no_picture_s);
}

// Adds to the counts in `stats` without resetting them. The callback gets a reference to one
// object that is reused for the next row, so it must copy what it wants to keep. A log that does
// not exist yet is a success with no lines.
bool read_activity_log(const fs::path& path,
                       const std::function<void(const ActivityLine&)>& on_line,
                       ActivityReadStats& stats, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    // One read into a buffer of the file's size: a year of minutes is some 27 MB.
    std::string content;
    {
        errno = 0;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        // On some platforms a stream opens on a folder without complaint, so this is tested
        // separately, before the size is used.
        if (!in || fs::is_directory(path, ec)) {
            error = in ? "cannot read '" + path.string() + "': it is a folder"
                       : describe("cannot open", path);
            return false;
        }
        content.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) {
            error = describe("cannot read", path);
            return false;
        }
    }
    const std::string_view text(content);
    std::size_t start = 0;
    ActivityLine line;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            ++stats.skipped;  // cut short by a crash: its line break never came
            break;
        }
        std::string_view row = text.substr(start, end - start);
        // Moved on before the checks below, because their `continue` would otherwise meet the same
        // row again without end.
        start = end + 1;
        // Accepts files saved with Windows line ends, where the '\r' would make the last number
        // fail to parse.
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        // Blank rows and headers, wherever they stand, count neither as lines nor as skipped.
        if (row.empty() || row == ACTIVITY_HEADER)
            continue;
        if (parse_activity_line(row, line)) {
            ++stats.lines;
            on_line(line);
        } else {
            ++stats.skipped;
        }
    }
    return true;
}

}  // namespace velkarin
