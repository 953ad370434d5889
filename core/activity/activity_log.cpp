/*
 * Keeps the activity log as comma-separated text: minutes become lines, lines are appended in one
 * go, and the file is read back in chunks. An append opens the file through LogFile, finds the end
 * of the last whole line, cuts off or closes what follows it, then writes; after a short write it
 * works out from byte counts which lines arrived. Reading joins lines that span chunks and hands
 * each to parse_activity_line, which must take the fields in the order activity_line_text writes
 * them.
 */
#include "core/activity/activity_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>

#include "core/common/local_time.h"
#include "core/common/system_error_text.h"
#include "core/common/text_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkarin {

namespace fs = std::filesystem;

namespace {

// Reads a fixed number of decimal digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        // A sign or a space is refused like any other non-digit, so each field has exactly its
        // width; `value` may hold a partial number after a failure.
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "2026-12-15T07:16:00+09:00"
bool parse_stamp(std::string_view text, LocalStamp& stamp) {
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
    if (!stamp.date().ok() || stamp.hour > 23 || stamp.minute > 59 || stamp.second > 60 ||
        offset_minutes > 59)
        return false;
    // The sign covers hours and minutes together: "-03:30" gives -(3 * 60 + 30) = -210.
    stamp.offset_minutes = (text[19] == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes);
    return true;
}

template <typename T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty())
        return false;
    // from_chars ignores the locale and stops at the first character that does not fit, so the end
    // is compared too: "12x" fails although 12 was read.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::string describe(const char* what, const fs::path& path, int error_number) {
    return std::string(what) + " '" + path_text(path) + "': " + errno_text(error_number);
}

// The log file opened for reading and appending, closed on destruction. Each call that fails
// leaves its reason in errno.
class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() {
        if (fd_ >= 0) {
#ifdef _WIN32
            _close(fd_);
#else
            ::close(fd_);
#endif
        }
    }

    // Opens the file at `path`, creating it when missing (0644: the log holds no secret).
    bool open(const fs::path& path) {
#ifdef _WIN32
        // Binary mode keeps '\n' one byte long, so offsets in the file match the text sizes that
        // append_activity_lines counts with. Append mode sends writes to the end although read_at
        // moves the position.
        const errno_t failure =
            _wsopen_s(&fd_, path.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (failure != 0) {
            fd_ = -1;
            errno = failure;
        }
#else
        fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
        return fd_ >= 0;
    }

    bool size(std::uint64_t& bytes) const {
#ifdef _WIN32
        const __int64 length = _filelengthi64(fd_);
        if (length < 0)
            return false;
        bytes = static_cast<std::uint64_t>(length);
#else
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return false;
        bytes = static_cast<std::uint64_t>(info.st_size);
#endif
        return true;
    }

    // Reads exactly `count` bytes from `offset` on.
    bool read_at(std::uint64_t offset, char* buffer, std::size_t count) const {
#ifdef _WIN32
        if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0)
            return false;
#endif
        std::size_t done = 0;
        while (done < count) {
#ifdef _WIN32
            const int n = _read(fd_, buffer + done, static_cast<unsigned>(count - done));
#else
            const ssize_t n =
                ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
#endif
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;  // the file ended early: another writer cut it
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool truncate(std::uint64_t bytes) {
#ifdef _WIN32
        const errno_t failure = _chsize_s(fd_, static_cast<__int64>(bytes));
        if (failure != 0)
            errno = failure;
        return failure == 0;
#else
        return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0;
#endif
    }

    // Appends `text` at the end of the file; returns how much of it was written (all of it
    // unless a write failed).
    std::size_t append(std::string_view text) {
        std::size_t done = 0;
        while (done < text.size()) {
#ifdef _WIN32
            // _write returns an int, so one call is held to 2^30 bytes; the loop sends the rest.
            const int n =
                _write(fd_, text.data() + done,
                       static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30)));
#else
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
#endif
            if (n <= 0) {
                // A write that returns 0 sets no errno, and the caller would report a stale one.
                if (n == 0)
                    errno = EIO;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_ = -1;
};

// The end of the file's last whole line: `size` when the file ends with a line break, else
// just after the last line break (0 when it has none).
bool end_of_last_line(const LogFile& file, std::uint64_t size, std::uint64_t& end) {
    char block[4096];
    // Goes backwards from the end, so a file that ends with a line break is settled in the first
    // block however long the log is. With 10000 bytes the blocks start at 5904, 1808 and 0.
    std::uint64_t block_end = size;
    while (block_end > 0) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_end, sizeof block));
        const std::uint64_t block_start = block_end - count;
        if (!file.read_at(block_start, block, count))
            return false;
        for (std::size_t i = count; i > 0; --i) {
            if (block[i - 1] == '\n') {
                // i is one past the break within the block: in a first block starting at 0, a
                // break at offset 59 gives an end of 60, the length to keep.
                end = block_start + i;
                return true;
            }
        }
        block_end = block_start;
    }
    end = 0;
    return true;
}

}  // namespace

std::string format_log_number(double value) {
    char buffer[64];
    // to_chars writes a point whatever the locale, so a number never brings in a comma that would
    // split its field.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

std::string activity_line_text(const ActivityMinute& minute) {
    return format_local_iso8601(minute.end) + ',' + std::to_string(minute.entries) + ',' +
           format_log_number(minute.rotations) + ',' + format_log_number(minute.distance_m) + ',' +
           format_log_number(minute.no_picture_s);
}

bool append_activity_lines(const fs::path& path, const std::vector<std::string>& lines,
                           std::size_t& written, std::string& error) {
    written = 0;
    LogFile file;
    if (!file.open(path)) {
        error = describe("cannot open", path, errno);
        return false;
    }
    std::uint64_t size = 0;
    std::uint64_t line_end = 0;
    if (!file.size(size) || !end_of_last_line(file, size, line_end)) {
        error = describe("cannot read", path, errno);
        return false;
    }
    std::string text;
    // With 130 bytes and the last break at offset 99, line_end is 100 and the 30 bytes behind it
    // go. `size` must follow the cut, because the header test and the clean-up after a failed
    // write count from it.
    if (line_end < size) {
        if (file.truncate(line_end))
            size = line_end;
        else
            text += '\n';
    }
    // Also true when the file held only part of a header, which has just been cut to nothing.
    if (size == 0) {
        text += ACTIVITY_HEADER;
        text += '\n';
    }
    // Bytes ahead of the first data line (a repairing line break, the header) must not be counted
    // as lines later.
    const std::size_t first_line_at = text.size();
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    const std::size_t done = file.append(text);
    if (done == text.size()) {
        written = lines.size();
        return true;
    }
    // Saved at once, because the truncation below may change errno.
    const int failure = errno;
    error = describe("cannot write", path, failure);
    // Whole lines stay; the part of a line the failure cut off is cut back off the file.
    const std::size_t last_break = done == 0 ? std::string::npos : text.rfind('\n', done - 1);
    // For "aaa\nbbbb\n" with 6 bytes written, the last break among them is at 3, so 4 bytes are
    // kept. In the loop below the first line ends at 4 and counts, the second would end at 9 and
    // does not: `written` becomes 1.
    const std::size_t kept = last_break == std::string::npos ? 0 : last_break + 1;
    if (kept < done)
        file.truncate(size + kept);
    for (std::size_t at = first_line_at; written < lines.size(); ++written) {
        at += lines[written].size() + 1;
        if (at > kept)
            break;
    }
    return false;
}

bool parse_activity_line(std::string_view text, ActivityLine& line) {
    std::string_view fields[5];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // A sixth field fails here before it could be stored past the array, so a trailing comma
        // also makes a line malformed.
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

bool read_activity_log(const fs::path& path,
                       const std::function<void(const ActivityLine&)>& on_line,
                       ActivityReadStats& stats, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    std::ifstream in;
    if (!open_for_reading(path, in, error))
        return false;
    ActivityLine line;
    const auto take = [&](std::string_view row) {
        // Taken off first, so that a CRLF header still matches and the '\r' does not count towards
        // the length limit.
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        // Neither count changes for a blank row or a header, wherever in the file it stands.
        if (row.empty() || row == ACTIVITY_HEADER)
            return;
        if (row.size() <= ACTIVITY_LINE_MAX && parse_activity_line(row, line)) {
            ++stats.lines;
            on_line(line);
        } else {
            ++stats.skipped;
        }
    };
    std::vector<char> chunk(ACTIVITY_READ_CHUNK);
    // The start of a line that goes on in the next chunk; `overlong` once it has grown past
    // ACTIVITY_LINE_MAX, when the rest of it is dropped as it comes.
    std::string carried;
    bool overlong = false;
    // The last read usually falls short and fails, yet its bytes are in the chunk; gcount() lets
    // them through, and the next round reads 0 and ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const std::string_view text(chunk.data(), static_cast<std::size_t>(in.gcount()));
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string_view piece =
                text.substr(start, end == std::string_view::npos ? end : end - start);
            // The extra 1 leaves room for a '\r': 1024 characters and a '\r' make 1025 and still
            // reach take(), which applies the exact limit.
            if (!overlong && carried.size() + piece.size() > ACTIVITY_LINE_MAX + 1) {
                overlong = true;
                carried.clear();
            }
            if (end == std::string_view::npos) {
                if (!overlong)
                    carried += piece;
                break;
            }
            start = end + 1;
            if (overlong) {
                ++stats.skipped;
                overlong = false;
            } else if (carried.empty()) {
                take(piece);
            } else {
                carried += piece;
                take(carried);
                carried.clear();
            }
        }
    }
    // The end of the file sets eof and fail but not bad, so only a real read error lands here.
    if (in.bad()) {
        error = describe("cannot read", path, errno);
        return false;
    }
    // Even a tail that would parse is not used, since its last number may have lost digits: 12.57
    // cut short can read 12.5.
    if (overlong || !carried.empty())
        ++stats.skipped;  // cut short by a crash: its line break never came
    return true;
}

}  // namespace velkarin
