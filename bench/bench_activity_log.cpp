// Reading a year of activity minutes (525,600 lines, one per minute of 2025): the read into
// the graph tab's nights, and the activity export's CSV text. Prints the median of five runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "history/activity_log.h"
#include "history/chart_data.h"
#include "history/csv_export.h"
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

}  // namespace

int main() {
    const fs::path log = fs::temp_directory_path() / "velkarin-bench-activity.csv";
    velkarin::testing::write_activity_year(
        log, [](int day, int minute) { return (minute * 7 + day) % 40; });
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
    std::size_t csv_bytes = 0;
    const double export_s = median_seconds([&] {
        std::string csv;
        std::string error;
        activity_csv(log, csv, error);
        csv_bytes = csv.size();
    });
    std::printf("activity log: %zu lines, %.1f MB\n", lines, fs::file_size(log) / 1e6);
    std::printf("read into %zu nights: %.3f s (median of 5)\n", nights, read_s);
    std::printf("activity export, %.1f MB of CSV: %.3f s (median of 5)\n", csv_bytes / 1e6,
                export_s);
    fs::remove(log);
    return 0;
}
