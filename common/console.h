#pragma once

#include <string_view>

namespace velkarin {

// Writes one line to standard output and flushes it at once, so a console piped into a file
// sees every line as it happens. Safe to call from any thread.
void console_line(std::string_view line);

}  // namespace velkarin
