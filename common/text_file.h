#pragma once

#include <filesystem>
#include <string>

namespace velkarin {

// Reads a whole file as bytes. On failure returns false and describes the failure in `error`.
bool read_text_file(const std::filesystem::path& path, std::string& content, std::string& error);

// Replaces the file with `content` through a temporary file in the same folder that is renamed
// over it, so a crash or a full disk never leaves half a file: the old file stays as it was
// unless the whole new content has been written. Creates missing parent folders when asked.
bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error, bool create_folders = false);

// Copies an existing file aside as "<name>.bak-<local time>" (with a counter if that name is
// taken), so that a file the program could not read is never lost to the next save. Returns
// true when there is nothing to copy or the copy was made.
bool keep_copy_aside(const std::filesystem::path& path, std::string& error);

}  // namespace velkarin
