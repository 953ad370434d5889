// What a checkpoint of the unsaved gains costs: the time the GUI thread spends in
// PendingGains::checkpoint() (it only hands the text to the writer thread), and the time the
// writer thread needs to put the pending file on the disk (temporary file, fsync, rename,
// folder fsync). Usage: bench_checkpoint [folder] (default: a fresh folder in the temporary
// folder); run it on the disk that holds the program to see that disk's figures.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/history_manager.h"
#include "core/records/pending_gains.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", what, ms[ms.size() / 2],
                ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("velkarin-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    constexpr int N = 200;
    std::vector<double> call_ms;
    std::vector<double> disk_ms;
    {
        velkarin::HistoryManager history(folder / "history.json");
        velkarin::PendingGains pending(velkarin::pending_gains_file(folder / "history.json"),
                                       history);
        for (int i = 1; i <= N; ++i) {
            const auto t0 = Clock::now();
            pending.checkpoint(0.5 * i, 0.6283185307179586 * i);
            const auto t1 = Clock::now();
            pending.wait_for_checkpoint();
            const auto t2 = Clock::now();
            call_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            disk_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        }
        pending.discard();
    }
    std::printf("%d checkpoints in %s\n", N, folder.string().c_str());
    print("GUI thread in checkpoint():", call_ms);
    print("until the pending file is on the disk:", disk_ms);
    if (argc <= 1)
        fs::remove_all(folder);
    return 0;
}
