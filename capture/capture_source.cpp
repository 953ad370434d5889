/*
 * Turns a capture source into text, either in full or with its private parts masked for display.
 * Device numbers and texts without `://` have nothing masked.
 */
#include "capture/capture_source.h"

namespace velkarin {

std::string source_text(const CaptureSource& source) {
    if (const auto* device = std::get_if<DeviceNumber>(&source))
        return device->digits;
    return std::get<std::string>(source);
}

std::string masked_source_text(const CaptureSource& source) {
    const std::string text = source_text(source);
    const auto scheme_end = text.find("://");
    if (std::holds_alternative<DeviceNumber>(source) || scheme_end == std::string::npos)
        return text;
    std::string masked = text.substr(0, scheme_end + 3);
    std::string rest = text.substr(scheme_end + 3);
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        masked += "***@";
        rest.erase(0, at + 1);
    }
    const auto tail = rest.find_first_of("?#");
    masked += rest.substr(0, tail);
    if (tail != std::string::npos)
        masked += rest[tail] == '?' ? "?***" : "#***";
    return masked;
}

}  // namespace velkarin
