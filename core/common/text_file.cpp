#include "core/common/text_file.h"

#include "core/common/local_time.h"
#include "core/common/system_error_text.h"

#include <algorithm>
#include <cerrno>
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

std::string describe(const char* what, const fs::path& path, const std::error_code& code) {
    return std::string(what) + " '" + path_text(path) + "': " + error_code_text(code);
}

// ".<name>.tmp-": the start of the name of every temporary file written for `path`.
fs::path temporary_prefix(const fs::path& path) {
    fs::path name = ".";
    name += path.filename();
    name += ".tmp-";
    return name;
}

fs::path temporary_sibling(const fs::path& path) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream suffix;
    suffix << std::hex << rng();
    fs::path name = temporary_prefix(path);
    name += suffix.str();
    return path.parent_path() / name;
}

// What the temporary file of an atomic write holds in memory before it writes.
constexpr std::size_t WRITE_BUFFER_BYTES = 64 * 1024;

#ifdef _WIN32
// A virus scanner, an indexer or a backup program opens a file for a moment after it changes;
// Windows then refuses to move another file over it. The move is tried this many times, this
// far apart, before the write counts as refused (about 0.2 s in all).
constexpr int REPLACE_TRIES = 10;
constexpr DWORD REPLACE_RETRY_PAUSE_MS = 20;

// A refusal that goes away once another program lets go of the file.
bool held_by_another_program(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}
#endif

// The failure of the last C library call (errno).
std::error_code errno_error() {
    return {errno, std::generic_category()};
}

// The failure of the last system call: GetLastError() on Windows, errno on POSIX.
std::error_code last_error() {
#ifdef _WIN32
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return errno_error();
#endif
}

// The temporary file of one atomic write: created new (owner-only on POSIX, before a byte is
// written: a settings file may hold a password in a custom URL), written through a buffer of
// WRITE_BUFFER_BYTES, flushed to the disk, and removed on destruction unless it was moved over
// its target. Remembers the first failure.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path target) : target_(std::move(target)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        _close();
        if (created_)
            _remove();
    }

    bool create(std::string& error) {
        path_ = temporary_sibling(target_);
#ifdef _WIN32
        file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        created_ = file_ != INVALID_HANDLE_VALUE;
#else
        file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created_ = file_ >= 0;
#endif
        if (!created_)
            error = describe("cannot create", path_, last_error());
        return created_;
    }

    bool failed() const {
        return static_cast<bool>(failure_);
    }

    // Adds `text` to the file; false once a write has failed.
    bool write(std::string_view text) {
        if (failure_)
            return false;
        if (buffer_.size() + text.size() > WRITE_BUFFER_BYTES && !_write_buffer())
            return false;
        if (text.size() >= WRITE_BUFFER_BYTES)
            return _write_all(text);
        buffer_.append(text);
        return true;
    }

    // Writes what is buffered, flushes the file to the disk and closes it.
    bool finish(std::string& error) {
        if (!failure_ && _write_buffer()) {
#ifdef _WIN32
            if (FlushFileBuffers(file_) == 0)
                failure_ = last_error();
#else
            if (::fsync(file_) != 0)
                failure_ = last_error();
#endif
        }
        if (!_close() && !failure_)
            failure_ = last_error();
        if (failure_)
            error = describe("cannot write", path_, failure_);
        return !failure_;
    }

    // Moves the finished file over its target; on POSIX the folder is flushed afterwards. On
    // Windows a target that another program holds is tried again for a short while.
    bool replace_target(std::string& error) {
#ifdef _WIN32
        for (int attempt = 1; MoveFileExW(path_.c_str(), target_.c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0;
             ++attempt) {
            const DWORD code = GetLastError();
            if (attempt == REPLACE_TRIES || !held_by_another_program(code)) {
                error = describe("cannot replace", target_,
                                 {static_cast<int>(code), std::system_category()});
                return false;
            }
            Sleep(REPLACE_RETRY_PAUSE_MS);
        }
        created_ = false;
#else
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            error = describe("cannot replace", target_, last_error());
            return false;
        }
        created_ = false;
        // The rename itself reaches the disk with the folder. Some file systems refuse to flush
        // a folder; the file is in place all the same, so that is no failure of the write.
        const fs::path folder =
            target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
#endif
        return true;
    }

private:
    bool _write_buffer() {
        const bool ok = _write_all(buffer_);
        buffer_.clear();
        return ok;
    }

    bool _write_all(std::string_view text) {
        std::size_t done = 0;
        while (!failure_ && done < text.size()) {
#ifdef _WIN32
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
            DWORD written = 0;
            if (WriteFile(file_, text.data() + done, chunk, &written, nullptr) == 0)
                failure_ = last_error();
            done += written;
#else
            const ssize_t n = ::write(file_, text.data() + done, text.size() - done);
            if (n < 0 && errno != EINTR)
                failure_ = last_error();
            else if (n > 0)
                done += static_cast<std::size_t>(n);
#endif
        }
        return !failure_;
    }

    // Closes the file if it is open; false when closing reported a failure.
    bool _close() {
#ifdef _WIN32
        if (file_ == INVALID_HANDLE_VALUE)
            return true;
        const bool ok = CloseHandle(file_) != 0;
        file_ = INVALID_HANDLE_VALUE;
#else
        if (file_ < 0)
            return true;
        const bool ok = ::close(file_) == 0 || errno == EINTR;
        file_ = -1;
#endif
        return ok;
    }

    void _remove() {
#ifdef _WIN32
        DeleteFileW(path_.c_str());
#else
        ::unlink(path_.c_str());
#endif
    }

    fs::path target_;
    fs::path path_;
#ifdef _WIN32
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    int file_ = -1;
#endif
    bool created_ = false;
    std::string buffer_;
    std::error_code failure_;
};

}  // namespace

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool open_for_reading(const fs::path& path, std::ifstream& in, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot read '" + path_text(path) + "': it is a folder";
        return false;
    }
    errno = 0;
    in.open(path, std::ios::binary);
    if (!in) {
        error = describe("cannot open", path, errno_error());
        return false;
    }
    return true;
}

bool read_text_file(const fs::path& path, std::string& content, std::string& error) {
    std::ifstream in;
    if (!open_for_reading(path, in, error))
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = describe("cannot read", path, errno_error());
        return false;
    }
    content = buffer.str();
    return true;
}

bool write_file_atomically(const fs::path& path, const std::string& content, std::string& error,
                           bool create_folders) {
    return write_file_atomically_streamed(
        path, [&content](const TextSink& sink, std::string&) { return sink(content); }, error,
        create_folders);
}

bool write_file_atomically_streamed(const fs::path& path, const TextProducer& produce,
                                    std::string& error, bool create_folders) {
    const fs::path folder = path.parent_path();
    if (create_folders && !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            error = describe("cannot create folder", folder, ec);
            return false;
        }
    }
    TemporaryFile temporary(path);
    if (!temporary.create(error))
        return false;
    std::string produce_error;
    const bool produced = produce(
        [&temporary](std::string_view text) { return temporary.write(text); }, produce_error);
    // A failed write is the temporary file's to describe, any other failure the producer's.
    if (!produced && !temporary.failed()) {
        error = produce_error;
        return false;
    }
    return temporary.finish(error) && temporary.replace_target(error);
}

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
    fs::remove(path, ec);
    if (ec) {
        error = describe("cannot remove", path, ec);
        return false;
    }
    return true;
}

bool keep_copy_aside(const fs::path& path, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    fs::path base = path;
    base += ".bak-" + format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    fs::path copy = base;
    for (int n = 1; fs::exists(copy, ec); ++n) {
        copy = base;
        copy += "-" + std::to_string(n);
    }
    fs::copy_file(path, copy, ec);
    if (!ec)  // a copy of the settings file is as private as the file itself
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) {
        error = describe("cannot keep a copy of", path, ec);
        return false;
    }
    return true;
}

}  // namespace velkarin
