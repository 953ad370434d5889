// README.md and README.ja.md against the program: every program text that either file quotes
// is found in the program's sources, so the guides name buttons, labels and messages exactly as
// the program shows them; and the two files link to each other at the top.
//
// A quoted program text is a **bold** span or a "double-quoted" span, within one line, that
// holds a Japanese character (kana, kanji, CJK punctuation or a full-width form). A number, "..."
// or "…" inside one stands for an inserted value, and " | " joins texts that the program puts
// together on the status line: each part between them must be found. The sources are the .cpp
// and .h files of app/, core/, platform/ and windows/, and the phone page's files in resources/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = VELKARIN_SOURCE_DIR;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether UTF-8 text holds a code point of the Japanese ranges.
bool has_japanese(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if ((b0 & 0xF0) != 0xE0)
            continue;
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if ((cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
            (cp >= 0xFF00 && cp <= 0xFFEF))
            return true;
    }
    return false;
}

std::vector<std::string> quoted_program_texts(const std::string& markdown) {
    static const std::regex quoted(R"re(\*\*([^*\n]+)\*\*|"([^"\n]+)")re");
    std::vector<std::string> texts;
    for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        const std::string text = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        if (has_japanese(text))
            texts.push_back(text);
    }
    return texts;
}

// The parts of a quoted text between its placeholders (numbers, "..." and "…") and joins
// (" | "), trimmed of spaces.
std::vector<std::string> fixed_parts(const std::string& text) {
    static const std::regex placeholder(R"(\.\.\.|…|[0-9]+(\.[0-9]+)?| \| )");
    std::vector<std::string> parts;
    for (auto it = std::sregex_token_iterator(text.begin(), text.end(), placeholder, -1);
         it != std::sregex_token_iterator(); ++it) {
        std::string part = *it;
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

const std::string& program_sources() {
    static const std::string all = [] {
        std::string text;
        for (const char* folder : {"app", "core", "platform", "windows", "resources"})
            for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / folder)) {
                const fs::path ext = entry.path().extension();
                if (entry.is_regular_file() &&
                    (ext == ".cpp" || ext == ".h" || ext == ".js" || ext == ".html"))
                    text += read_all(entry.path()) + '\n';
            }
        return text;
    }();
    return all;
}

class Readme : public ::testing::TestWithParam<const char*> {};

TEST_P(Readme, QuotesOnlyTextsThatTheProgramHas) {
    const std::string markdown = read_all(SOURCE_DIR / GetParam());
    ASSERT_FALSE(markdown.empty());
    const std::vector<std::string> texts = quoted_program_texts(markdown);
    // Both guides name the buttons they explain, so an empty list means a broken parser.
    EXPECT_GE(texts.size(), 10u);
    for (const std::string& text : texts)
        for (const std::string& part : fixed_parts(text))
            EXPECT_NE(program_sources().find(part), std::string::npos)
                << GetParam() << " quotes \"" << text << "\", but the program has no \"" << part
                << "\"";
}

INSTANTIATE_TEST_SUITE_P(Guides, Readme, ::testing::Values("README.md", "README.ja.md"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "English" : "Japanese");
                         });

TEST(Readmes, LinkToEachOtherAtTheTop) {
    const auto head = [](const char* name) {
        const std::string text = read_all(SOURCE_DIR / name);
        std::size_t end = 0;
        for (int line = 0; line < 5 && end != std::string::npos; ++line)
            end = text.find('\n', end + 1);
        return text.substr(0, end);
    };
    EXPECT_NE(head("README.md").find("](README.ja.md)"), std::string::npos);
    EXPECT_NE(head("README.ja.md").find("](README.md)"), std::string::npos);
}

TEST(ReadmeTexts, FoundInQuotesAndSplitAtPlaceholders) {
    const std::string markdown =
        "Press **測定開始**, not **Start** or \"start\"; the line \"状態: 保存できません (...)\";\n"
        "**設定を\nまたぐ** spans two lines.";
    EXPECT_EQ(quoted_program_texts(markdown),
              (std::vector<std::string>{"測定開始", "状態: 保存できません (...)"}));
    EXPECT_EQ(fixed_parts("状態: 保存できません (...)"),
              (std::vector<std::string>{"状態: 保存できません (", ")"}));
    EXPECT_EQ(fixed_parts("履歴保存: 回転数+…"), (std::vector<std::string>{"履歴保存: 回転数+"}));
    EXPECT_EQ(fixed_parts("状態: 停止 (待機中) | 切断 2回 (合計 15分)"),
              (std::vector<std::string>{"状態: 停止 (待機中)", "切断", "回 (合計", "分)"}));
}

}  // namespace
