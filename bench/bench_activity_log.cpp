// Reading a year of activity minutes (525,600 lines, one per minute of 2025): the read into
// the graph tab's nights, and the activity export to a CSV file. Prints the median of five runs
// and how much the process's peak memory (resident set) grew in each, which stays far below the
// log's size: both read the log chunk by chunk and the export writes its rows as they come.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/activity/chart_data.h"
#include "core/activity/csv_export.h"
#include "tests/support/activity_year.h"

using namespace velkarin;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

template <typename F>
double median_seconds(F&& run) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = steady_clock::now();
        run();
        times.push_back(duration<double>(steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The process's peak resident set so far, in MB.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main() {
    const fs::path log = fs::temp_directory_path() / "velkarin-bench-activity.csv";
    velkarin::testing::write_activity_year(
        log, [](int day, int minute) { return (minute * 7 + day) % 40; });
    const double peak_before = peak_rss_mb();
    std::size_t lines = 0;
    std::size_t nights = 0;
    const double read_s = median_seconds([&] {
        ActivityNights gathered;
        ActivityReadStats stats;
        std::string error;
        read_activity_log(
            log, [&](const ActivityLine& line) { gathered.add(line); }, stats, error);
        lines = stats.lines;
        nights = gathered.nights().size();
    });
    const double peak_after_read = peak_rss_mb();
    const fs::path csv = fs::temp_directory_path() / "velkarin-bench-activity-export.csv";
    const double export_s = median_seconds([&] {
        std::string error;
        if (!export_activity_csv(log, csv, error))
            std::fprintf(stderr, "export failed: %s\n", error.c_str());
    });
    const double peak_after_export = peak_rss_mb();
    std::printf("activity log: %zu lines, %.1f MB\n", lines, fs::file_size(log) / 1e6);
    std::printf("read into %zu nights: %.3f s (median of 5), peak memory +%.1f MB\n", nights,
                read_s, peak_after_read - peak_before);
    std::printf("activity export, %.1f MB of CSV: %.3f s (median of 5), peak memory +%.1f MB\n",
                fs::file_size(csv) / 1e6, export_s, peak_after_export - peak_after_read);
    fs::remove(csv);
    fs::remove(log);
    return 0;
}
