// The console log's POSIX-only cases: its files' modes, and a log that a file size limit (as a
// full disk would) stops taking lines.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "core/common/console.h"
#include "tests/common/console_log_test.h"

using namespace velkarin;
using velkarin::testing::ConsoleLogTest;
using velkarin::testing::StdoutCapture;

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
