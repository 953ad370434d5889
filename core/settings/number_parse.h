#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/settings/settings_map.h"

namespace velkarin {

// Parsing of the numbers typed into the settings window's entries. The whole text is taken;
// Unicode white space around the number is ignored, the sign "+" or "-" is optional, digits are
// any Unicode decimal digits (full-width digits included), and a single underscore may stand
// between two digits. Pure functions, usable on any thread.

// An integer: the sign followed by one or more digits. Fails for empty text, a decimal point,
// an exponent and values outside the 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view utf8);

// A decimal: the sign, digits with at most one "." and digits on at least one side of it, then
// optionally "e" or "E", a sign and digits. Fails for empty text, a comma as decimal mark, the
// words for infinity and not-a-number, and values too large for a double; values too small for
// one become zero of the same sign.
std::optional<double> parse_decimal(std::string_view utf8);

// The value that an entry's text gives a number key of the settings schema: the decimal parse
// for a Decimal key, the integer parse for an Integer key. Nothing when the text does not
// parse, when the value lies outside the key's valid range (a sensor size below 1, a negative
// minimum area, an integer beyond int) or when the key holds no number. Throws
// std::out_of_range for a key the schema lacks.
std::optional<SettingsMap> parse_setting_entry(std::string_view key, std::string_view text);

}  // namespace velkarin
