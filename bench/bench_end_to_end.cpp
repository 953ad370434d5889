// The real main window (offscreen) measuring a stream until it ends: frames the capture worker
// stored, frames the display loop showed, what was counted, the CPU time of this process per
// stored frame, its peak resident memory and the latency from a frame's arrival in the
// worker's slot to its image on the label. Prints one line of key=value figures.
//
// Usage: bench_end_to_end URL
// The stream's end stops the measurement through the connection-failure box, which is closed
// at once, as a user would; the run then ends.
#include <sys/resource.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/main_app.h"
#include "common/look_and_feel.h"
#include "tests/support/fake_credential_store.h"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_end_to_end URL\n");
        return 2;
    }
    QApplication app(argc, argv);
    velkarin::apply_look_and_feel(app);

    const auto folder = std::filesystem::temp_directory_path() /
                        ("velkarin-bench-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(folder);
    velkarin::testing::FakeCredentialStore credentials;
    velkarin::MainApp window(
        {folder / "config.json", folder / "history.json", velkarin::get_resource_path("icon.ico"),
         folder / "velkarin.log", folder / "activity.csv"},
        credentials);
    window.config_manager->set("connection_mode", "custom");
    window.config_manager->set("custom_url", argv[1]);
    window.show();

    std::vector<double> latencies_ms;
    long long last_shown_id = 0;
    long long missed_later = 0;
    QObject::connect(&window, &velkarin::MainApp::frame_shown,
                     [&](long long frame_id, double slot_to_label_s) {
                         latencies_ms.push_back(slot_to_label_s * 1000.0);
                         // Frames replaced in the slot before a tick took them, counted from
                         // the 31st shown frame on (after FFmpeg's burst at the open).
                         if (latencies_ms.size() > 30)
                             missed_later += frame_id - last_shown_id - 1;
                         last_shown_id = frame_id;
                     });

    // The end of the stream raises the connection-failure box: close it and end the run.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
        if (!window.is_processing)
            QCoreApplication::exit(0);
    });
    watcher.start(50);

    const double cpu_before = cpu_seconds();
    window.start_measurement();
    QApplication::exec();
    const double cpu = cpu_seconds() - cpu_before;

    const long long stored = window.video_thread ? window.video_thread->get_frame().frame_id : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto& counted = window.counting();
    std::printf(
        "stored=%lld shown=%zu missed_later=%lld sensor_count=%d rotations=%.3f cpu_s=%.3f "
        "peak_rss_mb=%.1f "
        "latency_median_ms=%.2f latency_p99_ms=%.2f\n",
        stored, latencies_ms.size(), missed_later, counted.sensor_count, counted.total_rotations,
        cpu, usage.ru_maxrss / 1024.0, percentile(latencies_ms, 0.5),
        percentile(latencies_ms, 0.99));
    window.video_thread.reset();
    std::filesystem::remove_all(folder);
    std::fflush(stdout);
    std::_Exit(0);
}
