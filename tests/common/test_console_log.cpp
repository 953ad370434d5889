#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/console.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
using velkarin::testing::StdoutCapture;

namespace {

class ConsoleLogTest : public velkarin::testing::TempDirTest {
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

}  // namespace

TEST_F(ConsoleLogTest, EveryLineGoesToTheConsoleAsItIsAndToTheLogWithItsTime) {
    const auto path = dir / u8"ログ" / "velkarin.log";
    std::filesystem::create_directories(path.parent_path());
    put(path, "2024/05/01 09:05:07 an earlier run\n");
    StdoutCapture out;
    {
        const ConsoleLog log(path);
        console_line("履歴保存: 回転数+1.0, 距離+1.26m");
        // Flushed line by line: the file holds the line while the log is still open.
        EXPECT_EQ(messages_of(path).back(), "履歴保存: 回転数+1.0, 距離+1.26m");
        console_line("second");
    }
    console_line("after the log ended");
    EXPECT_EQ(out.take(), "履歴保存: 回転数+1.0, 距離+1.26m\nsecond\nafter the log ended\n");
    EXPECT_EQ(
        messages_of(path),
        (std::vector<std::string>{"an earlier run", "履歴保存: 回転数+1.0, 距離+1.26m", "second"}));
}

TEST_F(ConsoleLogTest, FullLogIsRotatedToDotOneReplacingTheOlderOne) {
    const auto path = dir / "velkarin.log";
    put(dir / "velkarin.log.1", "the oldest lines\n");
    StdoutCapture out;
    {
        // Each entry is 20 characters of prefix, 10 of text and a line break: 31 bytes.
        const ConsoleLog log(path, 100);
        for (const char* line : {"line 0001", "line 0002", "line 0003", "line 0004", "line 0005",
                                 "line 0006", "line 0007"})
            console_line(std::string(line) + " ");
    }
    out.take();
    EXPECT_EQ(messages_of(dir / "velkarin.log.1"),
              (std::vector<std::string>{"line 0004 ", "line 0005 ", "line 0006 "}));
    EXPECT_EQ(messages_of(path), (std::vector<std::string>{"line 0007 "}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"velkarin.log", "velkarin.log.1"}));
}

TEST_F(ConsoleLogTest, LogFilesAreReadableByTheirOwnerOnly) {
    namespace fs = std::filesystem;
    const auto path = dir / "velkarin.log";
    const auto older = dir / "velkarin.log.1";
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    const auto mode = [](const fs::path& p) {
        return fs::status(p).permissions() & fs::perms::all;
    };
    StdoutCapture out;
    {
        const ConsoleLog log(path, 100);
        console_line("first line of a new log");
        EXPECT_EQ(mode(path), owner_only);
        console_line("past the limit: rotated");
        console_line("and again");
    }
    EXPECT_EQ(mode(older), owner_only);
    EXPECT_EQ(mode(path), owner_only);

    // A log left readable by others (an earlier version, a copy) is closed to them when opened.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    {
        const ConsoleLog log(path);
        console_line("appended");
    }
    out.take();
    EXPECT_EQ(mode(path), owner_only);
    EXPECT_EQ(messages_of(path).back(), "appended");
}

TEST_F(ConsoleLogTest, LogThatCannotBeOpenedSaysSoOnceAndTheConsoleGoesOn) {
    StdoutCapture out;
    {
        const ConsoleLog log(dir / "no-such-folder" / "velkarin.log");
        console_line("one");
        console_line("two");
    }
    const std::string printed = out.take();
    EXPECT_TRUE(std::regex_match(
        printed, std::regex("Log file error: cannot open '.*no-such-folder/velkarin.log': No "
                            "such file or directory; logging stopped\none\ntwo\n")))
        << printed;
}

TEST_F(ConsoleLogTest, LogThatStopsTakingLinesSaysSoOnceAndLoggingStops) {
    const auto path = dir / "velkarin.log";
    put(path, std::string(2000, '.') + "\n");
    StdoutCapture out;
    {
        const ConsoleLog log(path);
        // A file size limit makes the next write fail, as a full disk would. Standard output
        // (captured into a small file) stays below it.
        rlimit old_limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_limit;
        small.rlim_cur = 2010;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        console_line("lost in the log");
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        console_line("console only");
    }
    const std::string printed = out.take();
    EXPECT_TRUE(std::regex_match(
        printed, std::regex("lost in the log\nLog file error: cannot write "
                            "'.*velkarin.log': .*; logging stopped\nconsole only\n")))
        << printed;
    EXPECT_EQ(slurp(path).find("console only"), std::string::npos);
}
