/*
 * Turns a JSON value into indented text by recursion, appending everything to one string.
 * append_value() picks the form by type, sending texts and object keys through append_string() and
 * doubles through format_json_double(). The flavour travels down the whole recursion and matters
 * only to bytes from 0x7F up, which are either copied or decoded by next_code_point() and written
 * as escapes. Numbers and layout are the same in both flavours.
 */
#include "core/common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velkarin {

namespace {

// The mask limits the value to four hex digits, so buf holds six characters and the terminator.
// Larger code points must be split by the caller.
void append_hex4(std::string& out, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence starting at s[i]; advances i. Malformed input gives U+FFFD.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    // The lead byte's high bits give the number of continuation bytes, its low bits the top of the
    // code point. 0xC3 0xA9 gives extra 1 and cp 3, then (3 << 6) | 0x29 = 0xE9.
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // The last byte needed is at i + extra; when the text ends before it, the rest is consumed as
    // one U+FFFD.
    if (i + extra >= s.size()) {
        i = s.size();
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            // Stops at the offending byte without consuming it, as it may start a character of its
            // own: 0xC3 followed by 'a' gives U+FFFD, then 'a'.
            i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void append_string(std::string& out, const std::string& text, JsonFlavour flavour) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            append_hex4(out, c);
            ++i;
        } else if (c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (flavour == JsonFlavour::Utf8) {
            // Copying byte by byte passes multi-byte sequences through unchanged, and 0x7F as
            // well.
            out += static_cast<char>(c);
            ++i;
        } else {
            const char32_t cp = next_code_point(text, i);
            if (cp > 0xFFFF) {
                const char32_t v = cp - 0x10000;
                append_hex4(out, 0xD800 + (v >> 10));
                append_hex4(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
        }
    }
    out += '"';
}

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 4, ' ');
}

void append_value(std::string& out, const nlohmann::ordered_json& v, JsonFlavour flavour,
                  int depth) {
    using value_t = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case value_t::null:
        case value_t::discarded:
            out += "null";
            break;
        case value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        // Kept apart from the signed case because values above the int64_t maximum fit only in
        // uint64_t.
        case value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case value_t::number_float:
            out += format_json_double(v.get<double>());
            break;
        case value_t::string:
            append_string(out, v.get_ref<const std::string&>(), flavour);
            break;
        case value_t::binary:
            out += "null";
            break;
        case value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& element : v) {
                if (!first)
                    out += ',';
                first = false;
                // Elements sit one level deeper than their brackets: an array at depth 1 puts its
                // elements behind 8 spaces and its closing bracket behind 4.
                newline(out, depth + 1);
                append_value(out, element, flavour, depth + 1);
            }
            newline(out, depth);
            out += ']';
            break;
        }
        case value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, element] : v.items()) {
                if (!first)
                    out += ',';
                first = false;
                newline(out, depth + 1);
                append_string(out, key, flavour);
                out += ": ";
                append_value(out, element, flavour, depth + 1);
            }
            newline(out, depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string format_json_double(double x) {
    if (!std::isfinite(x))
        return "null";
    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    // to_chars() writes no terminator, so the text ends at result.ptr; atoi() below relies on the
    // terminator this string adds.
    const std::string sci(buf, result.ptr);
    const bool negative = sci[0] == '-';
    const std::size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0));
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    std::string out = negative ? "-" : "";
    const int decpt = exponent + 1;  // position of the decimal point relative to the digits
    // 1234.5 is 1.2345e+03, so digits is 12345 and decpt 4. 0.0001 has decpt -3 and stays fixed;
    // 1e-05 has decpt -4 and 1e+16 has 17, so both take the exponent form.
    if (x == 0.0 || (decpt > -4 && decpt <= 16)) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
            // Zeros fill the gap up to the point: 1500 has digits 15 and decpt 4, giving 15, then
            // 00, then .0.
            out += digits;
            out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(decpt));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
    return out;
}

std::string write_json(const nlohmann::ordered_json& value, JsonFlavour flavour) {
    std::string out;
    append_value(out, value, flavour, 0);
    return out;
}

}  // namespace velkarin
