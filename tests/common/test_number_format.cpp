/*
 * Pins the text that format_fixed gives for a double and a number of decimals: its rounding, its
 * output for values that are not finite, and its independence from the process's locale.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/common/number_format.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_dir.h"

using velkarin::format_fixed;

// 0.25 is stored exactly, so it is a true tie and goes to the even digit, "0.2"; 0.35 is stored
// slightly below 0.35 and gives "0.3".
TEST(NumberFormat, FixedPointRoundsTheExactBinaryValueTiesToEven) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {3.0, 1, "3.0"},    {0.25, 1, "0.2"},           {0.35, 1, "0.3"},   {1.25, 1, "1.2"},
        {1.75, 1, "1.8"},   {0.125, 2, "0.12"},         {2.675, 2, "2.67"}, {1.005, 2, "1.00"},
        {-0.04, 1, "-0.0"}, {12345.678, 2, "12345.68"}, {29.95, 0, "30"},   {0.5, 0, "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
}

TEST(NumberFormat, NumbersThatAreNotFiniteShowAsDashes) {
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 1), "---");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::quiet_NaN(), 2), "---");
}

class NumberFormatLocale : public velkarin::testing::TempDirTest {};

TEST_F(NumberFormatLocale, ThePointStaysUnderACommaLocale) {
    ASSERT_TRUE(velkarin::testing::use_comma_locale(dir));
    EXPECT_EQ(format_fixed(30.0, 1), "30.0");
    EXPECT_EQ(format_fixed(1234.5, 2), "1234.50");
    // The locale is process-wide, so it goes back before other tests run.
    velkarin::testing::restore_c_locale();
}
