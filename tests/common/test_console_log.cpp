// The console's lines and the log file beside them: prefixes, rotation, a log that cannot be
// opened. Built for Linux and for Windows; the log files' modes and a log cut short by a file
// size limit are in test_console_log_posix.cpp.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/common/console.h"
#include "tests/common/console_log_test.h"

using namespace velkarin;
using velkarin::testing::ConsoleLogTest;
using velkarin::testing::StdoutCapture;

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

TEST_F(ConsoleLogTest, LogThatCannotBeOpenedSaysSoOnceAndTheConsoleGoesOn) {
    StdoutCapture out;
    {
        const ConsoleLog log(dir / "no-such-folder" / "velkarin.log");
        console_line("one");
        console_line("two");
    }
    const std::string printed = out.take();
    // The path as the system writes it: with backslashes between its parts on Windows.
    EXPECT_TRUE(std::regex_match(
        printed, std::regex(R"(Log file error: cannot open '.*no-such-folder[/\\]velkarin\.log': )"
                            "No such file or directory; logging stopped\none\ntwo\n")))
        << printed;
}
