/*
 * Prints lines to standard output and, while a log is open, appends them with a local time prefix
 * to a file. console_line() takes the mutex of one process-wide Log, prints, then calls
 * Log::write(), which rotates the file first when the new entry would not fit. ConsoleLog only
 * sets up, opens and closes the file in that shared state. A null file means no logging, which is
 * also how fail() stops it.
 */
#include "core/common/console.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/common/local_time.h"
#include "core/common/system_error_text.h"
#include "core/common/text_file.h"

namespace velkarin {

namespace fs = std::filesystem;

namespace {

// Opens the log for appending. On POSIX the file is readable by its owner only, whether it is
// created now or was left readable by others before: it may quote the settings file's lines.
std::FILE* open_for_append(const fs::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"ab");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = nullptr;
    // The mode given to open() applies only when it creates the file, so fchmod() tightens one
    // that already exists.
    if (::fchmod(fd, 0600) != 0 || (file = ::fdopen(fd, "a")) == nullptr) {
        // close() may overwrite errno, which Log::open() reports.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
#endif
}

void write_stdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The log file's state; every member is used under `mutex`.
struct Log {
    std::mutex mutex;
    std::FILE* file = nullptr;
    fs::path path;
    std::uintmax_t size = 0;
    std::uintmax_t rotate_at = 0;

    // Ends logging for the run with one line on standard output.
    void fail(const std::string& what) {
        if (file != nullptr)
            std::fclose(file);
        file = nullptr;
        // Goes through write_stdout() because the mutex is already held here and console_line()
        // would lock it again.
        write_stdout("Log file error: " + what + "; logging stopped");
    }

    bool open() {
        file = open_for_append(path);
        if (file == nullptr) {
            fail("cannot open '" + path_text(path) + "': " + errno_text(errno));
            return false;
        }
        std::error_code ec;
        size = fs::file_size(path, ec);
        if (ec)
            size = 0;
        return true;
    }

    bool rotate() {
        std::fclose(file);
        file = nullptr;
        fs::path older = path;
        older += ".1";
        std::error_code ec;
        fs::remove(older, ec);
        // Only the rename decides; its result replaces whatever remove() left in ec.
        fs::rename(path, older, ec);
        if (ec) {
            fail("cannot rename '" + path_text(path) + "': " + error_code_text(ec));
            return false;
        }
        return open();
    }

    void write(std::string_view line) {
        if (file == nullptr)
            return;
        std::string entry =
            format_local_time(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
        entry.append(line);
        entry.push_back('\n');
        // With a limit of 100 and 90 bytes written, a 20-byte entry rotates, while 10 bytes still
        // fit. An empty file is not rotated, so an entry longer than the limit is written whole.
        if (size > 0 && size + entry.size() > rotate_at && !rotate())
            return;
        if (std::fwrite(entry.data(), 1, entry.size(), file) != entry.size() ||
            std::fflush(file) != 0) {
            fail("cannot write '" + path_text(path) + "': " + errno_text(errno));
            return;
        }
        size += entry.size();
    }
};

Log& log() {
    static Log instance;
    return instance;
}

}  // namespace

void console_line(std::string_view line) {
    Log& l = log();
    const std::lock_guard lock(l.mutex);
    // One lock over both outputs keeps their lines in the same order.
    write_stdout(line);
    l.write(line);
}

ConsoleLog::ConsoleLog(const fs::path& path, std::uintmax_t rotate_at_bytes) {
    Log& l = log();
    const std::lock_guard lock(l.mutex);
    l.path = path;
    l.rotate_at = rotate_at_bytes;
    l.open();
}

ConsoleLog::~ConsoleLog() {
    Log& l = log();
    const std::lock_guard lock(l.mutex);
    if (l.file != nullptr)
        std::fclose(l.file);
    l.file = nullptr;
}

}  // namespace velkarin
