#pragma once

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velkarin::testing {

// A fresh folder for a console log, with the log's lines and messages read back.
class ConsoleLogTest : public TempDirTest {
protected:
    std::vector<std::string> lines_of(const std::filesystem::path& path) const {
        std::istringstream in(slurp(path));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The log's lines without their date-time prefix, which each must have.
    std::vector<std::string> messages_of(const std::filesystem::path& path) const {
        static const std::regex prefixed(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
        std::vector<std::string> messages;
        for (const std::string& line : lines_of(path)) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, prefixed)) << line;
            messages.push_back(m[1]);
        }
        return messages;
    }
};

}  // namespace velkarin::testing
