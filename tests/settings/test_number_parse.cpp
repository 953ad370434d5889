/*
 * Tables of texts and expected results for parse_integer, parse_decimal and parse_setting_entry,
 * where an empty optional means that the text is refused. The first two decide which spellings
 * count as a number, across digits of other scripts, underscores, signs and exponents. The third
 * adds what each setting can take, so a text may parse as a number and still be refused for its
 * key. Range, the sign of zero and the kind of the result get checks of their own, as comparing
 * values alone would miss them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings/number_parse.h"

using namespace velkarin;

namespace {

struct IntegerCase {
    const char* text;
    std::optional<std::int64_t> expected;
};

struct DecimalCase {
    const char* text;
    std::optional<double> expected;
};

}  // namespace

// An underscore is taken only as a single one between two digits: "1_0_0" gives 100, while
// "1__000", "_1000" and "1000_" are refused. Blanks are dropped at the ends but not inside.
TEST(NumberParse, IntegerForms) {
    const IntegerCase cases[] = {
        {"150", 150},
        {"  150\t", 150},
        {"\u3000150\u3000", 150},     // ideographic spaces
        {"\uFF11\uFF15\uFF10", 150},  // full-width digits
        {"\uFF11"
         "5\uFF10",
         150},                        // mixed widths
        {"\u0661\u0665\u0660", 150},  // Arabic-Indic digits
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"007", 7},
        {"1_000", 1000},
        {"1_0_0", 100},
        {"\uFF11_\uFF10", 10},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // beyond 64 bits
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"150.0", std::nullopt},
        {"150.", std::nullopt},
        {"1e3", std::nullopt},
        {"1__000", std::nullopt},
        {"_1000", std::nullopt},
        {"1000_", std::nullopt},
        {"1_ 000", std::nullopt},
        {"1 000", std::nullopt},
        {"1,000", std::nullopt},
        {"0x10", std::nullopt},
        {"\u00B2", std::nullopt},   // superscript two is no decimal digit
        {"\uFF0B5", std::nullopt},  // full-width plus sign
        {"five", std::nullopt},
    };
    for (const IntegerCase& c : cases)
        EXPECT_EQ(parse_integer(c.text), c.expected) << c.text;
}

// Digits are needed on one side of the point only, so ".5" and "5." pass and "." doesn't. Too
// small a value becomes zero, while too large a one is refused.
TEST(NumberParse, DecimalForms) {
    const DecimalCase cases[] = {
        {"40", 40.0},
        {"40.", 40.0},
        {"40.0", 40.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"+5", 5.0},
        {"-2.5", -2.5},
        {"1e3", 1000.0},
        {"1E3", 1000.0},
        {"1e+3", 1000.0},
        {"2.5e-1", 0.25},
        {".5e1", 5.0},
        {"5.e1", 50.0},
        {"1_000.000_1", 1000.0001},
        {"1e1_0", 1e10},
        {" \u3000\uFF14\uFF10.\uFF15 ", 40.5},  // full-width digits, ideographic space
        {"1e-400", 0.0},                        // underflows to zero
        {"1e400", std::nullopt},                // no finite value
        {"", std::nullopt},
        {".", std::nullopt},
        {"+.", std::nullopt},
        {"e3", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.2.3", std::nullopt},
        {",5", std::nullopt},
        {"40,5", std::nullopt},
        {"40\uFF0E5", std::nullopt},  // full-width full stop
        {"1__0", std::nullopt},
        {"1_.5", std::nullopt},
        {"1._5", std::nullopt},
        {"1e_5", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1.5f", std::nullopt},
    };
    for (const DecimalCase& c : cases)
        EXPECT_EQ(parse_decimal(c.text), c.expected) << c.text;
}

TEST(NumberParse, RangeIsJudgedOnTheWholeNumber) {
    // A negative exponent on a long mantissa can still overflow, a positive one underflow.
    EXPECT_EQ(parse_decimal("1" + std::string(400, '0') + "e-50"), std::nullopt);
    // 1e300 times 1e-50 is 1e250, which a double holds. The 400 zeros above leave 1e350, beyond
    // the largest double of about 1.8e308.
    EXPECT_EQ(parse_decimal("1" + std::string(300, '0') + "e-50"), 1e250);
    // The 1 stands at the 401st decimal place, so the value is 1e-401 times 1e50, or 1e-351, below
    // the smallest double above zero.
    EXPECT_EQ(parse_decimal("0." + std::string(400, '0') + "1e50"), 0.0);
    EXPECT_EQ(parse_decimal("1e99999999999999999999999"), std::nullopt);
    // The exponent is too long for a 64-bit integer, yet a zero mantissa stays zero whatever the
    // exponent says.
    EXPECT_EQ(parse_decimal("0e99999999999999999999999"), 0.0);
}

TEST(NumberParse, SignOfZeroIsKept) {
    const std::optional<double> minus_zero = parse_decimal("-0");
    ASSERT_TRUE(minus_zero.has_value());
    EXPECT_TRUE(std::signbit(*minus_zero));
    const std::optional<double> tiny = parse_decimal("-1e-999");
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(*tiny, 0.0);
    // 0.0 and -0.0 compare equal, so only signbit shows that the minus survived the underflow.
    EXPECT_TRUE(std::signbit(*tiny));
}

// The limits differ by key: sensor_size_px starts at 1 and min_blob_area at 0, while marker_count
// takes -1 but not 3000000000, which is beyond a 32-bit int. A key such as tapo_ip that holds no
// number refuses every text tried here.
TEST(NumberParse, MeasurementEntriesRejectValuesTheProgramCannotUse) {
    const struct {
        const char* key;
        const char* text;
        std::optional<SettingsMap> expected;
    } cases[] = {
        {"wheel_diameter_cm", "40.", SettingsMap(40.0)},
        {"wheel_diameter_cm", "40", SettingsMap(40.0)},
        {"wheel_diameter_cm", "-3", SettingsMap(-3.0)},
        {"wheel_diameter_cm", "4,0", std::nullopt},
        {"marker_count", "3", SettingsMap(3)},
        {"marker_count", "0", SettingsMap(0)},
        {"marker_count", "-1", SettingsMap(-1)},
        {"marker_count", "2.0", std::nullopt},
        {"sensor_size_px", "\uFF11\uFF15\uFF10", SettingsMap(150)},
        {"sensor_size_px", "1", SettingsMap(1)},
        {"sensor_size_px", "0", std::nullopt},
        {"sensor_size_px", "-5", std::nullopt},
        {"min_blob_area", "0", SettingsMap(0)},
        {"min_blob_area", "-0", SettingsMap(0)},
        {"min_blob_area", "-1", std::nullopt},
        {"marker_count", "3000000000", std::nullopt},
        {"threshold", "100", SettingsMap(100)},
        {"tapo_ip", "100", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<SettingsMap> value = parse_setting_entry(c.key, c.text);
        EXPECT_EQ(value, c.expected) << c.key << " " << c.text;
        if (value && c.expected) {
            // The kind is checked apart from the value: "40" for the diameter must come back as a
            // decimal, "3" for the marker count as an integer.
            EXPECT_EQ(value->is_number_float(), c.expected->is_number_float()) << c.text;
        }
    }
}
