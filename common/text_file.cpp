/*
 * Reads and writes whole files and reports failures as readable text in `error`. A write goes into
 * a temporary file in the target's own folder, is flushed to the disk and only then renamed over
 * the target, so a reader finds either the old content or the new. The two platform branches
 * supply the same pair of steps, write_and_flush and replace_with, and each removes the temporary
 * file when it fails. Temporaries left by a process that died in between share a name prefix, by
 * which remove_leftover_temporaries finds them.
 */
#include "text_file.h"

#include "local_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velkarin {

namespace fs = std::filesystem;

namespace {

// The error number is passed in as a value because building the message may itself change errno.
std::string describe_errno(const char* what, const fs::path& path, int error_number) {
    return std::string(what) + " '" + path_text(path) + "': " + std::strerror(error_number);
}

// ".<name>.tmp-": the start of the name of every temporary file written for `path`.
fs::path temporary_prefix(const fs::path& path) {
    fs::path name = ".";
    name += path.filename();
    name += ".tmp-";
    return name;
}

fs::path temporary_sibling(const fs::path& path) {
    // One generator per thread needs no lock, and its 64 random bits keep the names of
    // simultaneous writes apart.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream suffix;
    suffix << std::hex << rng();
    fs::path name = temporary_prefix(path);
    name += suffix.str();
    // It has to be the same folder, because a rename cannot move a file to another file system.
    return path.parent_path() / name;
}

#ifdef _WIN32

std::string describe_last_error(const char* what, const fs::path& path) {
    // Read first, before another call can overwrite it.
    const DWORD code = GetLastError();
    return std::string(what) + " '" + path_text(path) +
           "': " + std::system_category().message(static_cast<int>(code));
}

// Writes `content` into a new file at `temporary` and flushes it to the disk.
bool write_and_flush(const fs::path& temporary, const std::string& content, std::string& error) {
    // CREATE_NEW fails if the name is already taken, so no existing file is overwritten.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = describe_last_error("cannot create", temporary);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        // WriteFile takes a 32-bit length, so the content goes out in pieces of at most 1 GiB: 2.5
        // GiB takes three writes.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(file, content.data() + done, chunk, &written, nullptr) != 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    if (!ok)
        error = describe_last_error("cannot write", temporary);
    // A failed close is reported only if nothing failed before it, so the first error is the one
    // the caller sees.
    if (CloseHandle(file) == 0 && ok) {
        error = describe_last_error("cannot write", temporary);
        ok = false;
    }
    if (!ok)
        DeleteFileW(temporary.c_str());
    return ok;
}

bool replace_with(const fs::path& temporary, const fs::path& path, std::string& error) {
    // Replaces an existing target and returns only once the move has reached the disk.
    if (MoveFileExW(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = describe_last_error("cannot replace", path);
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

#else

bool write_and_flush(const fs::path& temporary, const std::string& content, std::string& error) {
    // Owner-only from the start, before a byte is written: a settings file may hold a password
    // in a custom URL.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = describe_errno("cannot create", temporary, errno);
        return false;
    }
    int failure = 0;
    std::size_t done = 0;
    while (failure == 0 && done < content.size()) {
        // write may take only part of the data, so the loop goes on from `done`. An interruption
        // by a signal (EINTR) is no failure and simply leads to another try.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR)
            failure = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    // Must come before the rename: otherwise a power cut could leave the final name pointing at a
    // file whose content never reached the disk.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    // EINTR is let pass because fsync has already secured the data, and closing again could hit a
    // descriptor another thread has just been given.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0) {
        error = describe_errno("cannot write", temporary, failure);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool replace_with(const fs::path& temporary, const fs::path& path, std::string& error) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = describe_errno("cannot replace", path, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder. Some file systems refuse to flush a
    // folder; the file is in place all the same, so that is no failure of the write.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

#endif

}  // namespace

std::string path_text(const fs::path& path) {
    // UTF-8 on every platform; the bytes are copied one by one because char8_t strings do not
    // convert to std::string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool read_text_file(const fs::path& path, std::string& content, std::string& error) {
    std::error_code ec;
    // Asked first because on Linux a folder can be opened as a stream and fails only when read.
    if (fs::is_directory(path, ec)) {
        error = "cannot read '" + path_text(path) + "': it is a folder";
        return false;
    }
    // Cleared so that a failed open does not report an error left over from an earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = describe_errno("cannot open", path, errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = describe_errno("cannot read", path, errno);
        return false;
    }
    // Set only on success, so a failed read leaves the caller's text as it was. An empty file is a
    // success with empty content.
    content = buffer.str();
    return true;
}

bool write_file_atomically(const fs::path& path, const std::string& content, std::string& error,
                           bool create_folders) {
    const fs::path folder = path.parent_path();
    if (create_folders && !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            error = "cannot create folder '" + path_text(folder) + "': " + ec.message();
            return false;
        }
    }
    const fs::path temporary = temporary_sibling(path);
    // The replacement runs only after a complete, flushed write; if either step fails, the old
    // file stays in place.
    return write_and_flush(temporary, content, error) && replace_with(temporary, path, error);
}

// Call this while no write to `path` is under way, since the temporary of a running write matches
// the prefix too. A folder that cannot be opened gives 0, and a file that cannot be removed is
// left uncounted.
int remove_leftover_temporaries(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::u8string prefix = temporary_prefix(path).u8string();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        std::error_code remove_ec;
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            it->is_regular_file(remove_ec) && fs::remove(it->path(), remove_ec))
            ++removed;
    }
    return removed;
}

bool remove_file(const fs::path& path, std::string& error) {
    std::error_code ec;
    // A file that does not exist sets no error, so removing it counts as success.
    fs::remove(path, ec);
    if (ec) {
        error = "cannot remove '" + path_text(path) + "': " + ec.message();
        return false;
    }
    return true;
}

// With no file at `path` there is nothing to keep, and that is a success.
bool keep_copy_aside(const fs::path& path, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    fs::path base = path;
    base += ".bak-" + format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    fs::path copy = base;
    // The time stamp is only exact to the second, so further copies within the same second get -1,
    // -2 and so on.
    for (int n = 1; fs::exists(copy, ec); ++n) {
        copy = base;
        copy += "-" + std::to_string(n);
    }
    // Without further options copy_file refuses to overwrite, so an earlier copy is never lost.
    fs::copy_file(path, copy, ec);
    if (!ec)  // a copy of the settings file is as private as the file itself
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
    // Catches a failure of the copy as well as one of setting its permissions.
    if (ec) {
        error = "cannot keep a copy of '" + path_text(path) + "': " + ec.message();
        return false;
    }
    return true;
}

}  // namespace velkarin
