#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/common/json_writer.h"

using velkarin::format_json_double;
using velkarin::JsonFlavour;
using velkarin::write_json;
using Json = nlohmann::ordered_json;

TEST(JsonWriterNumbers, DoublesUseShortestDigitsInTheRightNotation) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {40.0, "40.0"},
        {12.5, "12.5"},
        {19.63, "19.63"},
        {3.0, "3.0"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {-1.5e-07, "-1.5e-07"},
        {1000000000000000.0, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
        EXPECT_EQ(Json::parse(format_json_double(c.value)).get<double>(), c.value) << c.text;
    }
}

TEST(JsonWriterNumbers, NonFiniteBecomesNull) {
    EXPECT_EQ(format_json_double(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(format_json_double(std::nan("")), "null");
}

TEST(JsonWriterNumbers, IntegersAndOtherScalars) {
    EXPECT_EQ(write_json(Json(40), JsonFlavour::AsciiOnly), "40");
    EXPECT_EQ(write_json(Json(-7), JsonFlavour::AsciiOnly), "-7");
    EXPECT_EQ(write_json(Json(18446744073709551615ull), JsonFlavour::AsciiOnly),
              "18446744073709551615");
    EXPECT_EQ(write_json(Json(true), JsonFlavour::Utf8), "true");
    EXPECT_EQ(write_json(Json(false), JsonFlavour::Utf8), "false");
    EXPECT_EQ(write_json(Json(nullptr), JsonFlavour::Utf8), "null");
}

TEST(JsonWriterTexts, EscapesByFlavour) {
    const struct {
        const char* name;
        std::string text;
        const char* ascii;
        const char* utf8;
    } cases[] = {
        {"plain", "abc 123", R"("abc 123")", R"("abc 123")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")",
         R"("\u0000\u0001\u001f")"},
        {"DEL", "\x7f", R"("\u007f")", "\"\x7f\""},
        {"slash stays", "a/b", R"("a/b")", R"("a/b")"},
        {"Japanese", "走行履歴", R"("\u8d70\u884c\u5c65\u6b74")", "\"走行履歴\""},
        {"latin", "é", R"("\u00e9")", "\"é\""},
        {"beyond the BMP", "😀", R"("\ud83d\ude00")", "\"😀\""},
        {"ideographic space", "\u3000", R"("\u3000")", "\"\u3000\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(Json(c.text), JsonFlavour::AsciiOnly), c.ascii) << c.name;
        EXPECT_EQ(write_json(Json(c.text), JsonFlavour::Utf8), c.utf8) << c.name;
        EXPECT_EQ(Json::parse(write_json(Json(c.text), JsonFlavour::AsciiOnly)), Json(c.text))
            << c.name;
        EXPECT_EQ(Json::parse(write_json(Json(c.text), JsonFlavour::Utf8)), Json(c.text)) << c.name;
    }
}

TEST(JsonWriterTexts, MalformedUtf8InTheAsciiFlavourBecomesReplacementCharacter) {
    EXPECT_EQ(write_json(Json::string_t("a\xff"
                                        "b"),
                         JsonFlavour::AsciiOnly),
              R"("a\ufffdb")");
    EXPECT_EQ(write_json(Json::string_t("\xe8\xb5"), JsonFlavour::AsciiOnly), R"("\ufffd")");
}

TEST(JsonWriterLayout, NestingEmptyContainersAndKeyOrder) {
    Json value = Json::object();
    value["z"] = 1;
    value["a"] = Json::array({1, 2.5, Json::object(), Json::array()});
    value["m"] = Json::object({{"k", "v"}});
    value["e"] = Json::object();
    const char* expected =
        "{\n"
        "    \"z\": 1,\n"
        "    \"a\": [\n"
        "        1,\n"
        "        2.5,\n"
        "        {},\n"
        "        []\n"
        "    ],\n"
        "    \"m\": {\n"
        "        \"k\": \"v\"\n"
        "    },\n"
        "    \"e\": {}\n"
        "}";
    EXPECT_EQ(write_json(value, JsonFlavour::AsciiOnly), expected);
    EXPECT_EQ(write_json(Json::array(), JsonFlavour::Utf8), "[]");
    EXPECT_EQ(write_json(Json::object(), JsonFlavour::Utf8), "{}");
}

TEST(JsonWriterLayout, KeysAreEscapedLikeTexts) {
    Json value = Json::object();
    value["距離"] = 1;
    EXPECT_EQ(write_json(value, JsonFlavour::AsciiOnly), "{\n    \"\\u8ddd\\u96e2\": 1\n}");
    EXPECT_EQ(write_json(value, JsonFlavour::Utf8), "{\n    \"距離\": 1\n}");
}
