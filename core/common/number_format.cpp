#include "core/common/number_format.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace velkarin {

std::string format_fixed(double value, int decimals) {
    constexpr const char* NOT_A_NUMBER = "---";
    if (!std::isfinite(value))
        return NOT_A_NUMBER;
    // 309 integer digits at most, a sign, a point and the decimals.
    std::vector<char> buffer(320 + static_cast<std::size_t>(decimals));
    const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return NOT_A_NUMBER;
    return std::string(buffer.data(), ptr);
}

}  // namespace velkarin
