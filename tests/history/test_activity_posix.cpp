// The activity log's POSIX-only cases: appends that a file size limit (as a full disk would)
// stops part-way.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/activity/activity_recorder.h"
#include "tests/history/activity_test.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/time_zone.h"

using namespace velkarin;
using std::chrono::system_clock;
using velkarin::testing::ActivityFiles;
using velkarin::testing::JAPAN;
using velkarin::testing::StdoutCapture;
using velkarin::testing::TestClocks;
using velkarin::testing::TimeZone;
using velkarin::testing::utc;

// Writes of the log that a full disk stops part-way: the file size limit of the process stops
// a write at a byte.
TEST_F(ActivityFiles, AnAppendThatStopsPartWayKeepsItsWholeLinesAndCutsBackTheRest) {
    const std::string header = "time,entries,rotations,distance_m,no_picture_s\n";
    const std::vector<std::string> lines = {"2026-12-15T07:16:00+09:00,1,0.5,0.6,0",
                                            "2026-12-15T07:17:00+09:00,2,1,1.2,0",
                                            "2026-12-15T07:18:00+09:00,3,1.5,1.8,0"};
    const std::size_t line_size = lines[0].size() + 1;
    struct Case {
        const char* name;
        std::string before;
        std::size_t limit;  // bytes the file may grow to
        std::size_t written;
        std::string after;
    };
    const std::string old = header + lines[0] + "\n";
    const Case cases[] = {
        {"into the header of a new log", "", 10, 0, ""},
        {"into the first line", "", header.size() + 5, 0, header},
        {"at the end of the first line", "", header.size() + line_size, 1,
         header + lines[0] + "\n"},
        {"into the third line after a cut line", old + "2026-12-15T07:1",
         old.size() + 2 * line_size + 20, 2, old + lines[0] + "\n" + lines[1] + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(log(), c.before);
        std::size_t written = 99;
        std::string error;
        bool appended = true;
        {
            const velkarin::testing::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.set());
            appended = append_activity_lines(log(), lines, written, error);
        }
        EXPECT_FALSE(appended);
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_NE(error.find("File too large"), std::string::npos) << error;
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(slurp(log()), c.after);
    }
}

TEST_F(ActivityFiles, MinutesOfAnAppendThatStoppedPartWayAreWrittenOnceWhenTheDiskHasRoomAgain) {
    TimeZone zone(JAPAN);
    TestClocks clocks(utc(22, 0, 30));
    system_clock::time_point& now = clocks.wall;
    ActivityRecorder recorder(log(), clocks.timing());
    recorder.start();
    now = utc(22, 1, 10);
    recorder.advance();  // 07:01 written

    // Room for 07:02, 07:03 and part of 07:04 ("2026-12-15T07:04:00+09:0").
    const std::size_t line_size = std::string("2026-12-15T07:02:00+09:00,0,0,0,0\n").size();
    StdoutCapture out;
    {
        const velkarin::testing::FileSizeLimit limit(std::filesystem::file_size(log()) +
                                                     2 * line_size + 24);
        ASSERT_TRUE(limit.set());
        now = utc(22, 4, 10);
        EXPECT_EQ(recorder.advance().size(), 3u);
    }
    const std::string console = out.take();
    EXPECT_EQ(console.rfind("Activity log error: cannot write", 0), 0u) << console;
    const std::string header = "time,entries,rotations,distance_m,no_picture_s\n";
    const std::string written_before = header +
                                       "2026-12-15T07:01:00+09:00,0,0,0,0\n"
                                       "2026-12-15T07:02:00+09:00,0,0,0,0\n"
                                       "2026-12-15T07:03:00+09:00,0,0,0,0\n";
    EXPECT_EQ(slurp(log()), written_before);

    now = utc(22, 5, 10);
    recorder.advance();
    EXPECT_EQ(slurp(log()), written_before +
                                "2026-12-15T07:04:00+09:00,0,0,0,0\n"
                                "2026-12-15T07:05:00+09:00,0,0,0,0\n");
    EXPECT_EQ(read_lines().size(), 5u);
    EXPECT_EQ(skipped, 0u);
}
