// velkarin-export run as a process: the files it writes are the unit's own bytes, and every bad
// argument or unreadable log ends with one message and exit status 2, writing nothing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/activity/actogram.h"
#include "tests/support/activity_minutes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

using namespace velkarin;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

class ExportTool : public velkarin::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const velkarin::testing::TimeZone zone(velkarin::testing::JAPAN);
        // Two days from 2026-12-14 08:00 with an entry every third minute and a gap of an hour.
        velkarin::testing::write_activity_minutes(
            dir / "activity.csv", local_hour_start(year{2026} / December / 14, 8) + minutes(1),
            2 * 1440, [](int i) -> std::optional<velkarin::testing::MinuteFigures> {
                if (i >= 600 && i < 660)
                    return std::nullopt;
                return velkarin::testing::MinuteFigures{i % 3 == 0 ? 1 : 0, 0};
            });
    }

    // Runs the tool in Japan's time with `args` (each quoted by the caller where needed);
    // returns its exit status, its standard error in `err`.
    int run(const std::string& args, std::string& err) {
        const fs::path err_file = dir / "stderr.txt";
        const std::string command = "cd '" + dir.native() + "' && TZ=JST-9 '" EXPORT_EXE "' " +
                                    args + " >/dev/null 2>'" + err_file.native() + "'";
        const int status = std::system(command.c_str());
        err = slurp(err_file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

}  // namespace

TEST_F(ExportTool, WritesTheUnitsBytesForEachFormat) {
    const velkarin::testing::TimeZone zone(velkarin::testing::JAPAN);
    const struct {
        const char* args;
        ActogramChoice choice;
        ActogramFormat format;
        const char* name;
    } cases[] = {
        {"--format awd --bin 10",
         {10, 0, std::nullopt, std::nullopt},
         ActogramFormat::Awd,
         "velkarin"},
        {"--format csv --bin 30 --day-start 8 --from 2026-12-15 --to 2026-12-15",
         {30, 8, year{2026} / December / 15, year{2026} / December / 15},
         ActogramFormat::Csv,
         ""},
        {"--name 'cage 2' --day-start 23 --format awd --bin 1 --to 2026-12-15",
         {1, 23, std::nullopt, year{2026} / December / 15},
         ActogramFormat::Awd,
         "cage 2"},
    };
    for (const auto& c : cases) {
        std::string err;
        ASSERT_EQ(run(std::string(c.args) + " activity.csv out.bin", err), 0) << c.args << err;
        EXPECT_EQ(err, "") << c.args;
        std::string error;
        ASSERT_TRUE(export_actogram(dir / "activity.csv", c.choice, c.format, c.name,
                                    dir / "expected.bin", error))
            << error;
        const std::string written = slurp(dir / "out.bin");
        EXPECT_GT(written.size(), 100u) << c.args;
        EXPECT_EQ(written, slurp(dir / "expected.bin")) << c.args;
    }
}

TEST_F(ExportTool, BadArgumentsAndUnreadableLogsEndWithOneMessageAndStatusTwo) {
    fs::create_directory(dir / "folder.csv");
    const char* const cases[] = {
        "activity.csv out.bin",                         // no format
        "--format awd activity.csv out.bin",            // no bin
        "--format xls --bin 10 activity.csv out.bin",   // unknown format
        "--format awd --bin 7 activity.csv out.bin",    // a width not offered
        "--format awd --bin 10x activity.csv out.bin",  // not a number
        "--format awd --bin 10 --day-start 24 activity.csv out.bin",
        "--format awd --bin 10 --from 2026-02-30 activity.csv out.bin",
        "--format awd --bin 10 --from 2026/12/14 activity.csv out.bin",
        "--format awd --bin 10 --from 2026-12-15 --to 2026-12-14 activity.csv out.bin",
        "--format awd --bin 10 --name 'ハムスター' activity.csv out.bin",
        "--format awd --bin 10 --name '' activity.csv out.bin",
        "--format awd --bin 10 --colour red activity.csv out.bin",
        "--format awd --bin 10 activity.csv",                   // no output
        "--format awd --bin 10 activity.csv out.bin more.bin",  // one too many
        "--format awd --bin",                                   // an option without its value
        "--format awd --bin 10 missing.csv out.bin",            // no such log
        "--format awd --bin 10 folder.csv out.bin",             // a log that cannot be read
        "--format awd --bin 10 activity.csv no/such/folder/out.bin",
        "--format awd --bin 1 --from 2020-01-01 activity.csv out.bin",  // beyond the bins' limit
    };
    for (const char* args : cases) {
        std::string err;
        EXPECT_EQ(run(args, err), 2) << args;
        EXPECT_EQ(err.rfind("velkarin-export: ", 0), 0u) << args << ": " << err;
        ASSERT_FALSE(err.empty()) << args;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << args << ": " << err;
        EXPECT_FALSE(fs::exists(dir / "out.bin")) << args;
    }
}
