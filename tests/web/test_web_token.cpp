#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/web/web_token.h"

namespace velkarin {
namespace {

// The tokens stay out of the test's output: only their properties are compared.
TEST(WebToken, IsLongAndUrlSafe) {
    const std::string token = make_web_token();
    EXPECT_EQ(token.size(), WEB_TOKEN_LENGTH);
    EXPECT_EQ(WEB_TOKEN_LENGTH, 43u);  // 256 bits, no padding
    EXPECT_TRUE(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-_") == std::string::npos);
}

TEST(WebToken, EveryTokenIsNew) {
    std::set<std::string> tokens;
    for (int i = 0; i < 100; ++i)
        tokens.insert(make_web_token());
    EXPECT_EQ(tokens.size(), 100u);
}

TEST(WebToken, UsesTheWholeAlphabet) {
    // 100 tokens hold 4300 characters: each of the 64 shows up unless the encoding is broken.
    std::set<char> seen;
    for (int i = 0; i < 100; ++i)
        for (const char c : make_web_token())
            seen.insert(c);
    EXPECT_EQ(seen.size(), 64u);
}

TEST(WebToken, ComparesWholeTokens) {
    const std::string token = "abcDEF123-_xyz";
    struct Case {
        std::string candidate;
        bool same;
    };
    const Case cases[] = {
        {"abcDEF123-_xyz", true},
        {"abcDEF123-_xyZ", false},   // the last character differs
        {"bbcDEF123-_xyz", false},   // the first
        {"abcDEF123-_xy", false},    // shorter
        {"abcDEF123-_xyzz", false},  // longer
        {"", false},
        {std::string("abcDEF123-_xyz\0", 15), false},  // a NUL past the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_token(c.candidate, token), c.same) << "case " << (&c - cases);
}

TEST(WebToken, AnEmptyTokenMatchesNothing) {
    EXPECT_FALSE(same_token("", ""));
    EXPECT_FALSE(same_token("a", ""));
}

}  // namespace
}  // namespace velkarin
