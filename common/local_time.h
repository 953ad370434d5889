#pragma once

#include <chrono>
#include <string>

namespace velkarin {

// `time` in the local time zone, formatted with a strftime pattern.
std::string format_local_time(std::chrono::system_clock::time_point time, const char* pattern);

}  // namespace velkarin
