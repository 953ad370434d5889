/*
 * Chooses what a capture worker opens, from the settings map. In Tapo mode it builds an RTSP URL
 * with the credentials escaped; otherwise it reads the custom text as a device number or passes it
 * on as it is.
 */
#include "core/settings/camera_source.h"

#include "core/common/unicode_text.h"

namespace velkarin {

namespace {

bool is_unreserved(unsigned char c) {
    // Bytes from 0x80 up match no range, so a character outside ASCII is escaped byte by byte in
    // its UTF-8 form.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15. For example "@" (0x40)
        // becomes "%40" and cannot end the user information early.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

// Only the text "tapo" selects the Tapo camera; a value of another kind in a hand-edited file
// selects the custom source (a missing key takes the default, "tapo").
bool is_tapo(const SettingsMap& settings) {
    if (settings.is_object()) {
        const auto it = settings.find("connection_mode");
        if (it != settings.end() && !it->is_string())
            return false;
    }
    return setting_text(settings, "connection_mode") == "tapo";
}

}  // namespace

std::string tapo_stream_url(std::string_view ip, std::string_view user, std::string_view password) {
    return "rtsp://" + percent_encode(trim_unicode(user)) + ":" +
           percent_encode(trim_unicode(password)) + "@" + trim_unicode(ip) + ":554/stream1";
}

CaptureSource custom_source(std::string_view custom_url) {
    std::string text = trim_unicode(custom_url);
    const std::u32string chars = utf8_to_u32(text);
    // An empty text would pass the loop below untouched and come out as device 0.
    if (chars.empty())
        return text;
    std::string digits;
    for (const char32_t c : chars) {
        const int value = unicode_digit_value(c);
        if (value < 0)
            return text;
        // Leading zeros are dropped: "007" gives "7", and "000" leaves nothing, which becomes "0"
        // below. The number stays text, so its length cannot overflow an integer.
        if (!digits.empty() || value != 0)
            digits += static_cast<char>('0' + value);
    }
    return DeviceNumber{digits.empty() ? "0" : digits};
}

std::optional<CaptureSource> camera_source(const SettingsMap& settings) {
    if (!is_tapo(settings)) {
        return custom_source(setting_text(settings, "custom_url"));
    }
    const std::string ip = trim_unicode(setting_text(settings, "tapo_ip"));
    if (ip.empty())
        return std::nullopt;
    return tapo_stream_url(ip, setting_text(settings, "tapo_user"),
                           setting_text(settings, "tapo_password"));
}

}  // namespace velkarin
