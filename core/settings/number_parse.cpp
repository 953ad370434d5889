/*
 * Reads integers and decimals from text typed by a user, independent of the locale. Each parser
 * first brings the text to ASCII with ascii_form, then checks the syntax by hand, and only then
 * lets std::from_chars compute the value. parse_setting_entry picks the parser by the setting's
 * kind and hands the number to usable_value, which has the last word.
 */
#include "core/settings/number_parse.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "core/common/unicode_text.h"
#include "core/settings/settings_schema.h"

namespace velkarin {

namespace {

bool is_digit(char32_t c) {
    return unicode_digit_value(c) >= 0;
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The text without surrounding white space, every decimal digit as its ASCII digit and the
// underscores between two digits dropped. Nothing when an underscore stands anywhere else or a
// non-ASCII character other than a digit occurs.
std::optional<std::string> ascii_form(std::string_view utf8) {
    const std::u32string text = trim_unicode(utf8_to_u32(utf8));
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (const int d = unicode_digit_value(c); d >= 0) {
            out += static_cast<char>('0' + d);
        } else if (c == U'_') {
            // The bounds are tested before the neighbours are read. "1_000" becomes "1000", while
            // "_1", "1_" and "1__0" are refused.
            if (i == 0 || i + 1 == text.size() || !is_digit(text[i - 1]) || !is_digit(text[i + 1]))
                return std::nullopt;
        } else if (c < 0x80) {
            // Signs, points, letters and inner spaces pass through here; the parsers refuse those
            // that do not fit.
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Skips ASCII digits from `pos`; returns how many there were.
std::size_t skip_digits(const std::string& s, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < s.size() && is_ascii_digit(s[pos]))
        ++pos;
    return pos - start;
}

// The decimal order of magnitude of a mantissa with a nonzero digit: 2 for "123.4", -3 for
// ".0045".
long long mantissa_order(const std::string& int_digits, const std::string& frac_digits) {
    const std::size_t first = int_digits.find_first_not_of('0');
    // Leading zeros do not count: "0012" has its first nonzero digit at index 2 of 4, which gives
    // order 1.
    if (first != std::string::npos)
        return static_cast<long long>(int_digits.size() - first) - 1;
    // For "0045" the first nonzero digit is at index 2, which gives -3.
    return -static_cast<long long>(frac_digits.find_first_not_of('0')) - 1;
}

// The exponent's value, saturated far beyond any double's range.
long long saturated_exponent(const std::string& digits, bool negative) {
    long long e = 0;
    for (const char c : digits)
        e = std::min(e * 10 + (c - '0'), 1'000'000'000LL);
    return negative ? -e : e;
}

}  // namespace

std::optional<std::int64_t> parse_integer(std::string_view utf8) {
    const std::optional<std::string> s = ascii_form(utf8);
    if (!s || s->empty())
        return std::nullopt;
    const bool negative = (*s)[0] == '-';
    std::size_t pos = (negative || (*s)[0] == '+') ? 1 : 0;
    // At least one digit must follow the sign and nothing may follow the digits, so "+", "12a" and
    // "1 2" end here.
    if (skip_digits(*s, pos) == 0 || pos != s->size())
        return std::nullopt;

    // from_chars takes a leading minus but no plus.
    const std::string number = (*s)[0] == '+' ? s->substr(1) : *s;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value outside 64 bits, such as "9223372036854775808", is refused rather than clamped.
    if (ec != std::errc() || ptr != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view utf8) {
    const std::optional<std::string> s = ascii_form(utf8);
    if (!s || s->empty())
        return std::nullopt;
    const bool negative = (*s)[0] == '-';
    // The sign is left out of the conversion, since from_chars takes no plus, and is applied to
    // the result at the end.
    const std::size_t sign_length = (negative || (*s)[0] == '+') ? 1 : 0;
    std::size_t pos = sign_length;

    const std::size_t int_start = pos;
    const std::size_t int_count = skip_digits(*s, pos);
    const std::string int_digits = s->substr(int_start, int_count);
    std::string frac_digits;
    if (pos < s->size() && (*s)[pos] == '.') {
        ++pos;
        const std::size_t frac_start = pos;
        frac_digits = s->substr(frac_start, skip_digits(*s, pos));
    }
    // One side of the point may be empty: "5." and ".5" pass, "." does not. This also stops "inf"
    // and "nan", which from_chars would accept.
    if (int_digits.empty() && frac_digits.empty())
        return std::nullopt;

    std::string exp_digits;
    bool exp_negative = false;
    if (pos < s->size() && ((*s)[pos] == 'e' || (*s)[pos] == 'E')) {
        ++pos;
        if (pos < s->size() && ((*s)[pos] == '+' || (*s)[pos] == '-'))
            exp_negative = (*s)[pos++] == '-';
        const std::size_t exp_start = pos;
        exp_digits = s->substr(exp_start, skip_digits(*s, pos));
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused instead of being
        // read as 1.
        if (exp_digits.empty())
            return std::nullopt;
    }
    if (pos != s->size())
        return std::nullopt;

    const std::string number = s->substr(sign_length);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports overflow and underflow with the same code, so the decimal order tells
    // them apart. "1e400" has order 0 + 400 and is refused; "1e-400" has order -400 and becomes 0.
    // A mantissa of zeros is in range and does not get here, so mantissa_order finds its nonzero
    // digit.
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double rounds to zero; too large has no finite value.
        const long long order =
            mantissa_order(int_digits, frac_digits) + saturated_exponent(exp_digits, exp_negative);
        if (order >= 0)
            return std::nullopt;
        value = 0.0;
    } else if (ec != std::errc() || ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    // A negative text that rounds to zero, such as "-1e-400", gives negative zero, which compares
    // equal to 0.
    return negative ? -value : value;
}

std::optional<SettingsMap> parse_setting_entry(std::string_view key, std::string_view text) {
    const SettingSpec& spec = setting_spec(key);
    std::optional<SettingsMap> parsed;
    if (spec.kind == SettingKind::Decimal) {
        if (const std::optional<double> d = parse_decimal(text))
            parsed = *d;
    } else if (spec.kind == SettingKind::Integer) {
        if (const std::optional<std::int64_t> i = parse_integer(text))
            parsed = *i;
    }
    // Settings of other kinds are not parsed and end as nothing, just like text that is no number.
    return parsed ? usable_value(spec, *parsed) : std::nullopt;
}

}  // namespace velkarin
