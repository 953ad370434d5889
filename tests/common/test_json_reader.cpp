#include <gtest/gtest.h>

#include <string>

#include "core/common/json_reader.h"
#include "core/common/text_file.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
using Json = nlohmann::ordered_json;

namespace {

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST(JsonReader, DepthAndSizeLimits) {
    const struct {
        const char* name;
        std::string text;
        bool accepted;
        const char* error_part;
    } cases[] = {
        {"64 levels", nested_arrays(64), true, ""},
        {"65 levels", nested_arrays(65), false, "nested deeper than 64 levels"},
        {"objects count as levels", std::string(64, '[') + "{}" + std::string(64, ']'), false,
         "nested deeper than 64 levels"},
        {"100,000 levels", nested_arrays(100000), false, "nested deeper than 64 levels"},
        {"100,000 unclosed levels", std::string(100000, '{'), false,
         "nested deeper than 64 levels"},
        {"brackets inside texts do not count",
         "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", true, ""},
        {"invalid JSON", "[1,", false, "line 1, column 4: syntax error"},
        {"just over 64 MB", "\"" + std::string(JSON_MAX_BYTES - 1, 'x') + "\"", false,
         "larger than 64 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json value;
        std::string error;
        EXPECT_EQ(parse_json(c.text, value, error), c.accepted);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

TEST(JsonReader, ParsesWithinTheLimitsInFileOrder) {
    Json value;
    std::string error;
    ASSERT_TRUE(parse_json(R"({"b": 1, "a": [true, "x"]})", value, error)) << error;
    EXPECT_EQ(value.dump(), R"({"b":1,"a":[true,"x"]})");
}

class JsonFile : public velkarin::testing::TempDirTest {};

TEST_F(JsonFile, LargeFileIsRefusedBeforeItIsRead) {
    const auto path = dir / "big.json";
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(JSON_MAX_BYTES));
        out.put(' ');  // a sparse file just over the limit
    }
    Json value;
    std::string error;
    EXPECT_FALSE(read_json_file(path, value, error));
    EXPECT_NE(error.find("big.json' is larger than 64 MB"), std::string::npos) << error;
}

TEST_F(JsonFile, MissingFileAndJapaneseFolder) {
    Json value;
    std::string error;
    EXPECT_FALSE(read_json_file(dir / "missing.json", value, error));
    EXPECT_NE(error.find("missing.json"), std::string::npos) << error;

    const auto folder = dir / u8"ユーザー";
    std::filesystem::create_directories(folder);
    put(folder / "h.json", "[1]");
    ASSERT_TRUE(read_json_file(folder / "h.json", value, error)) << error;
    EXPECT_EQ(value, Json::parse("[1]"));
}

TEST(JsonReader, ParseErrorsSayWhereAndWhatButNeverQuoteTheText) {
    const struct {
        const char* name;
        std::string text;
        const char* position;
        const char* kind;
    } cases[] = {
        {"a line break inside a text",
         "{\n    \"custom_url\": \"rtsp://admin:hunter2@192.168.1.5:554/stream1\n}",
         "line 2, column 64: ", "invalid string: control character U+000A (LF) must be escaped"},
        {"an unquoted word", "{\"a\": 1,\n \"b\": hunter2}",
         "line 2, column 7: ", "invalid literal"},
        {"a text that never ends", "[\"hunter2",
         "line 1, column 10: ", "invalid string: missing closing quote"},
        {"a missing comma", "{\"a\": \"hunter2\" \"b\": 1}",
         "line 1, column 19: ", "unexpected string literal"},
        {"a number too large", "[1e999, \"hunter2\"]", "", "a number out of range"},
        {"nothing at all", "", "line 1, column 1: ", "unexpected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json value;
        std::string error;
        EXPECT_FALSE(parse_json(c.text, value, error));
        EXPECT_EQ(error.rfind(c.position, 0), 0u) << error;
        EXPECT_NE(error.find(c.kind), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    }
}

TEST_F(JsonFile, ParseErrorNamesTheFileAndKeepsTheTextRead) {
    const auto path = dir / "config.json";
    const std::string text = "{\"custom_url\": \"rtsp://admin:hunter2@cam/s\n}";
    put(path, text);
    Json value;
    std::string error;
    std::string read;
    EXPECT_FALSE(read_json_file(path, value, error, &read));
    EXPECT_EQ(error.rfind("'" + path_text(path) + "': line 1, column 43: ", 0), 0u) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    EXPECT_EQ(read, text);
}
