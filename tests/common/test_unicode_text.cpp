/*
 * Checks trimming, digit values and the conversion between UTF-8 and UTF-32 on text beyond ASCII,
 * where working byte by byte would go wrong.
 */
#include <gtest/gtest.h>

#include "core/common/unicode_text.h"

using namespace velkarin;

// White space inside the text stays, and text made of white space alone becomes empty.
TEST(UnicodeText, TrimRemovesUnicodeWhiteSpaceOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" 0 ", "0"},
        {"\t\r\n192.168.0.2\n", "192.168.0.2"},
        {"\u3000admin\u3000", "admin"},
        {"\u00a0x\u2003", "x"},
        {"a b", "a b"},
        {"\u3000\u3000", ""},
        {"パス ワード", "パス ワード"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeText, DigitValuesCoverDecimalDigitsOfEveryScript) {
    EXPECT_EQ(unicode_digit_value(U'0'), 0);
    EXPECT_EQ(unicode_digit_value(U'9'), 9);
    EXPECT_EQ(unicode_digit_value(U'\uFF11'), 1);   // full-width 1
    EXPECT_EQ(unicode_digit_value(U'\u0669'), 9);   // Arabic-Indic 9
    EXPECT_EQ(unicode_digit_value(U'\u00B2'), -1);  // superscript two is not Nd
    EXPECT_EQ(unicode_digit_value(U'\u4E00'), -1);  // the ideograph for one
    EXPECT_EQ(unicode_digit_value(U'a'), -1);
}

TEST(UnicodeText, Utf8RoundTrip) {
    const std::string text = "走行 😀 a";
    const std::u32string points = utf8_to_u32(text);
    // Six code points, not bytes: two ideographs, a space, the emoji, a space and "a". The emoji
    // is four UTF-8 bytes but one char32_t.
    EXPECT_EQ(points.size(), 6u);
    EXPECT_EQ(u32_to_utf8(points), text);
}
