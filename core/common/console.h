#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velkarin {

// Writes one line to standard output and flushes it at once, so a console piped into a file
// sees every line as it happens. While a ConsoleLog lives, the line also goes to its file.
// Safe to call from any thread. Callers mask passwords before the line gets here.
void console_line(std::string_view line);

// The log file: while an instance lives, every console line is also appended to the file at
// `path`, behind a local date-time prefix ("2024/05/01 09:05:07 "), and flushed line by line.
// A line that would take the file past `rotate_at_bytes` first renames it to "<name>.1"
// (replacing an older one) and starts a new file. If the file cannot be opened or written, one
// console line (on standard output only) says so and logging stops for the rest of the run.
// main() makes one before the first console line and keeps it to the end; at most one exists
// at a time.
class ConsoleLog {
public:
    static constexpr std::uintmax_t ROTATE_AT_BYTES = 1024 * 1024;

    explicit ConsoleLog(const std::filesystem::path& path,
                        std::uintmax_t rotate_at_bytes = ROTATE_AT_BYTES);
    // Console lines go to standard output only again.
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;
};

}  // namespace velkarin
