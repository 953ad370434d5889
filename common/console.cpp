/*
 * Prints whole lines under one process-wide lock, so lines from different threads never mix.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

namespace velkarin {

void console_line(std::string_view line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace velkarin
