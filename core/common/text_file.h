#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace velkarin {

// A path as UTF-8 text for messages. Never throws, whatever characters the path holds (unlike
// path::string() on Windows, which converts to the narrow code page).
std::string path_text(const std::filesystem::path& path);

// Opens a file for reading as bytes. False, with the reason in `error`, when it is a folder or
// cannot be opened.
bool open_for_reading(const std::filesystem::path& path, std::ifstream& in, std::string& error);

// Reads a whole file as bytes. On failure returns false and describes the failure in `error`.
bool read_text_file(const std::filesystem::path& path, std::string& content, std::string& error);

// Replaces the file with `content` so that a crash, a power cut or a full disk never leaves
// half a file: the content goes to a temporary file in the same folder, reaches the disk
// (fsync; FlushFileBuffers on Windows) and is then renamed over the old file, and on POSIX the
// folder is flushed after the rename; on POSIX the file is readable by its owner only (0600).
// On failure returns false, describes the failure in
// `error`, removes the temporary file and leaves the old file as it was. Creates missing parent
// folders when asked. Any thread; two calls for the same path must not overlap.
bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error, bool create_folders = false);

// Where a producer hands the content of a file, piece by piece in order; false once the text
// could not be written (the producer should stop then).
using TextSink = std::function<bool(std::string_view text)>;
// Makes a file's content through the sink; false when it cannot (with `error`) or the sink
// failed.
using TextProducer = std::function<bool(const TextSink& sink, std::string& error)>;

// write_file_atomically for content too large to hold in memory: `produce` hands it to the sink
// piece by piece, which goes to the temporary file through a buffer of 64 KiB, so that only that
// much of it is in memory. When `produce` fails, the temporary file is removed, the old file
// stays and `error` is the producer's (or the write's, when the sink failed). Same guarantees
// and threads as write_file_atomically, which writes through this.
bool write_file_atomically_streamed(const std::filesystem::path& path, const TextProducer& produce,
                                    std::string& error, bool create_folders = false);

// Removes the temporary files that writes of `path` left behind when the process ended in the
// middle of one (a crash, a power cut). Only for start-up, before anything writes `path`.
// Returns how many were removed; one that cannot be removed is left for the next start.
int remove_leftover_temporaries(const std::filesystem::path& path);

// Removes the file if it exists. False (with `error`) only when it exists and cannot be removed.
bool remove_file(const std::filesystem::path& path, std::string& error);

// How the stores write and remove their files: the two functions above unless a test makes
// them fail; and the monotonic clock that spaces the console lines of a save that keeps
// failing (see FailureEpisode), which tests move on.
struct FileOps {
    std::function<bool(const std::filesystem::path&, const std::string&, std::string& error,
                       bool create_folders)>
        write = write_file_atomically;
    std::function<bool(const std::filesystem::path&, std::string& error)> remove = remove_file;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// Copies an existing file aside as "<name>.bak-<local time>" (with a counter if that name is
// taken), readable by its owner only, so that a file the program could not read is never lost
// to the next save. Returns true when there is nothing to copy or the copy was made.
bool keep_copy_aside(const std::filesystem::path& path, std::string& error);

}  // namespace velkarin
