#pragma once

#include <string>
#include <string_view>

namespace velkarin {

// Unicode white space: blanks, tabs, line breaks, the no-break space, U+3000 and the like.
bool is_unicode_space(char32_t c);

// The decimal value of a character of general category Nd (ASCII and full-width digits among
// them), or -1 for any other character.
int unicode_digit_value(char32_t c);

// Conversions between UTF-8 and code points; malformed UTF-8 becomes U+FFFD.
std::u32string utf8_to_u32(std::string_view utf8);
std::string u32_to_utf8(std::u32string_view text);

// Removes leading and trailing Unicode white space.
std::string trim_unicode(std::string_view utf8);
std::u32string trim_unicode(std::u32string_view text);

}  // namespace velkarin
