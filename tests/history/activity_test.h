/*
 * Gives activity log tests a controllable pair of clocks and a way to read the log back as plain
 * text. A test moves `wall` to let time pass on both clocks, or calls step() to shift the wall
 * clock alone. The fixture turns each line read into one string, so a whole file can be compared
 * at once.
 */
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/activity/activity_recorder.h"
#include "tests/support/temp_dir.h"

namespace velkarin::testing {

// A UTC time of day on 2026-12-14.
inline std::chrono::system_clock::time_point utc(int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days(year{2026} / December / 14) + hours(hour) + minutes(minute) +
           std::chrono::seconds(second);
}

// The clocks of a measurement under test: `wall` is the wall clock, and the monotonic clock
// runs with it, except across a step(), which moves the wall clock alone.
class TestClocks {
public:
    explicit TestClocks(std::chrono::system_clock::time_point start) : wall(start) {}

    // The returned functions read this object through `this`, so it must outlive whatever uses
    // them and stay in place.
    ActivityTiming timing() {
        return {[this] { return wall; },
                [this] {
                    // Subtracting the steps hides them: after step(1 h) both terms are an hour
                    // larger and the monotonic time is unchanged.
                    return std::chrono::steady_clock::time_point(
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            wall.time_since_epoch() - stepped_));
                },
                std::chrono::seconds(60)};
    }
    void step(std::chrono::system_clock::duration by) {
        wall += by;
        stepped_ += by;
    }

    std::chrono::system_clock::time_point wall;

private:
    std::chrono::system_clock::duration stepped_{};
};

class ActivityFiles : public TempDirTest {
protected:
    std::filesystem::path log() const { return dir / "activity.csv"; }
    std::vector<std::string> read_lines() const {
        std::vector<std::string> lines;
        ActivityReadStats stats;
        std::string error;
        EXPECT_TRUE(read_activity_log(
            log(),
            [&lines](const ActivityLine& line) {
                char text[64];
                std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d %+d %lld %g %g",
                              line.time.year, line.time.month, line.time.day, line.time.hour,
                              line.time.minute, line.time.second, line.time.offset_minutes,
                              line.entries, line.rotations, line.distance_m);
                lines.push_back(text);
            },
            stats, error))
            << error;
        // Kept for the test to check after the call; mutable because read_lines() is const, and
        // overwritten by each read.
        skipped = stats.skipped;
        return lines;
    }
    mutable std::size_t skipped = 0;
};

}  // namespace velkarin::testing
