/*
 * Turns a source into text, masks that text, and swaps the raw form for the masked one inside
 * longer messages.
 */
#include "core/capture/capture_source.h"

namespace velkarin {

std::string source_text(const CaptureSource& source) {
    if (const auto* device = std::get_if<DeviceNumber>(&source))
        return device->digits;
    return std::get<std::string>(source);
}

std::string masked_source_text(const CaptureSource& source) {
    const std::string text = source_text(source);
    if (std::holds_alternative<DeviceNumber>(source))
        return text;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos) {
        // Without a scheme the text may still be "user:password@host/path" typed without
        // "rtsp://": everything up to its last "@" goes.
        const auto at = text.rfind('@');
        return at == std::string::npos ? text : "***@" + text.substr(at + 1);
    }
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

std::string mask_source_in(std::string text, const CaptureSource& source) {
    const std::string raw = source_text(source);
    const std::string masked = masked_source_text(source);
    // An empty search text would match without ever advancing, so the loop below would not end.
    if (raw.empty() || raw == masked)
        return text;
    // The search resumes behind the inserted mask, which can contain the raw text again: "@" masks
    // to "***@".
    for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at + masked.size()))
        text.replace(at, raw.size(), masked);
    return text;
}

}  // namespace velkarin
