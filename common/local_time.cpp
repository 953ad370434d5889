#include "local_time.h"

#include <ctime>

namespace velkarin {

std::string format_local_time(std::chrono::system_clock::time_point time, const char* pattern) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buf[128];
    const std::size_t length = std::strftime(buf, sizeof buf, pattern, &local);
    return std::string(buf, length);
}

}  // namespace velkarin
