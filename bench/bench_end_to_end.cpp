// The real main window measuring a stream until it ends, as a user runs it: under whatever Qt
// platform the environment selects (scripts/bench uses a real X server), optionally with the
// settings window open or the main window minimised, with one forced pause of the GUI thread.
// Prints one line of key=value figures: frames the worker read, frames passed through counting,
// what was counted, the CPU time of this process (user + system) from the start of the measurement
// to the end and the part of it spent on the GUI thread, the peak resident memory before and after
// the pause, and the latency from a frame's arrival in the capture worker to the start of the paint
// that puts it on screen (or to its sending, where the video area sends its pictures straight to
// the display server). With --phone-clients, the window also runs its phone page on 127.0.0.1 (a
// free port, a token made for the run and never printed), and from the start of the measurement
// that many phones poll it for --phone-seconds (60), then 100 connections come at once
// (bench/phone_load.h); the line then also holds the phones' figures, the CPU of the client threads
// and of the server's own thread.
//
// Usage: bench_end_to_end URL [--settings] [--minimised] [--pause-at SECONDS]
//                             [--phone-clients N] [--phone-seconds SECONDS]
// The stream's end stops the measurement through the connection-failure box, which is closed
// at once, as a user would; the run then ends.
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/phone_load.h"
#include "core/web/web_token.h"
#include "tests/support/fake_credential_store.h"
#include "windows/look/look_and_feel.h"
#include "windows/main/main_app.h"
#include "windows/main/video_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of this process (RUSAGE_SELF) or of the calling thread
// (RUSAGE_THREAD).
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The peak resident memory of this process so far, in MB (VmHWM).
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

// The window's wheel, recording the frames that its display loop passes through counting.
class BenchWheel : public velkarin::Wheel {
public:
    using Wheel::Wheel;

    void count_frame(const velkarin::CapturedFrame& frame, double time) override {
        _passed(frame.frame_id);
        Wheel::count_frame(frame, time);
    }
    cv::Mat process_frame(velkarin::CapturedFrame& frame, double time, double fps) override {
        if (measuring())
            _passed(frame.frame_id);
        return Wheel::process_frame(frame, time, fps);
    }

    long long counted = 0;       // frames passed through counting
    long long first_id = -1;     // the first of them
    long long out_of_order = 0;  // frames passed with an id not above the one before

private:
    void _passed(long long frame_id) {
        if (first_id < 0)
            first_id = frame_id;
        else if (frame_id <= last_id_)
            ++out_of_order;
        last_id_ = frame_id;
        ++counted;
    }

    long long last_id_ = -1;
};

// Times the paints of the video image: the latency of the newest frame shown before each, or,
// where the video area sends its pictures straight to the display server, of each picture sent.
// Pictures in the second after the forced pause are left out: the frames queued during the
// pause wait by design.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && arrival)
            on_screen();
        return QObject::eventFilter(watched, event);
    }

    // The newest frame (`arrival`) is on its way to the screen now.
    void on_screen() {
        const Clock::time_point now = Clock::now();
        const bool after_pause = pause_end && now < *pause_end + std::chrono::seconds(1);
        if (!after_pause)
            latencies_ms.push_back(
                std::chrono::duration<double, std::milli>(now - *arrival).count());
        arrival.reset();
    }

    std::optional<Clock::time_point> arrival;
    std::optional<Clock::time_point> pause_end;
    std::vector<double> latencies_ms;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bench_end_to_end URL [--settings] [--minimised] "
                     "[--pause-at SECONDS] [--phone-clients N] [--phone-seconds SECONDS]\n");
        return 2;
    }
    bool settings_window = false;
    bool minimised = false;
    double pause_at_s = 0.0;
    int phone_clients = 0;
    double phone_seconds = 60.0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0) {
            settings_window = true;
        } else if (std::strcmp(argv[i], "--minimised") == 0) {
            minimised = true;
        } else if (std::strcmp(argv[i], "--pause-at") == 0 && i + 1 < argc) {
            pause_at_s = std::stod(argv[++i]);
        } else if (std::strcmp(argv[i], "--phone-clients") == 0 && i + 1 < argc) {
            phone_clients = std::stoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--phone-seconds") == 0 && i + 1 < argc) {
            phone_seconds = std::stod(argv[++i]);
        } else {
            std::fprintf(stderr, "bench_end_to_end: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    QApplication app(argc, argv);
    velkarin::apply_look_and_feel(app);

    const auto folder = std::filesystem::temp_directory_path() /
                        ("velkarin-bench-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(folder);
    velkarin::testing::FakeCredentialStore credentials;
    velkarin::DesktopParts desktop;
    velkarin::bench::PhoneLoadPlan phone_plan;
    if (phone_clients > 0) {
        phone_plan.port = velkarin::bench::free_loopback_port();
        phone_plan.token = velkarin::make_web_token();
        phone_plan.pollers = phone_clients;
        phone_plan.poll_duration =
            std::chrono::milliseconds(static_cast<long long>(phone_seconds * 1000));
        std::ofstream(folder / "config.json")
            << R"({"web_enabled": true, "web_address": "127.0.0.1", "web_port": )"
            << phone_plan.port << "}";
        auto token_store = std::make_unique<velkarin::testing::FakeCredentialStore>();
        token_store->entry = phone_plan.token;
        desktop.token_store = std::move(token_store);
    }
    velkarin::MainApp window(
        {folder / "config.json", folder / "history.json", velkarin::get_resource_path("icon.ico"),
         folder / "velkarin.log", folder / "activity.csv"},
        credentials, {},
        [](const velkarin::WheelFiles& files, velkarin::WheelSettings settings,
           velkarin::WheelParts parts) {
            return std::make_unique<BenchWheel>(files, std::move(settings), std::move(parts));
        },
        std::move(desktop));
    auto& wheel = static_cast<BenchWheel&>(window.wheel());
    window.config_manager->set("connection_mode", "custom");
    window.config_manager->set("custom_url", argv[1]);
    if (minimised) {
        window.showMinimized();
    } else {
        window.show();
    }

    PaintWatch paints;
    if (auto* image = window.frame_video->findChild<QWidget*>("video_image"))
        image->installEventFilter(&paints);
    // A frame shown again (the settings window annotates a paused picture anew) is not a new
    // arrival.
    long long last_shown_id = -1;
    QObject::connect(&window, &velkarin::MainApp::frame_shown,
                     [&](long long frame_id, double arrival_to_label_s) {
                         if (frame_id == last_shown_id)
                             return;
                         last_shown_id = frame_id;
                         paints.arrival =
                             Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(arrival_to_label_s));
                         if (window.frame_video->shows_directly())
                             paints.on_screen();
                     });

    // The end of the stream raises the connection-failure box: close it and end the run. Four
    // looks a second: the watcher's own wake-ups count in the process's CPU.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
        if (!wheel.measuring())
            QCoreApplication::exit(0);
    });
    watcher.start(250);

    // One pause of the GUI thread, as a window dragged or a slow paint would make it.
    double rss_before_pause_mb = 0.0;
    if (pause_at_s > 0.0) {
        QTimer::singleShot(static_cast<int>(pause_at_s * 1000), [&] {
            rss_before_pause_mb = peak_rss_mb();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            paints.pause_end = Clock::now();
        });
    }

    if (settings_window)
        window.open_settings();
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const double gui_cpu_before = cpu_seconds(RUSAGE_THREAD);
    window.toggle_measurement();
    std::future<velkarin::bench::PhoneLoadFigures> phone_load;
    if (phone_clients > 0)
        phone_load = std::async(std::launch::async, velkarin::bench::run_phone_load, phone_plan);
    QApplication::exec();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const double gui_cpu = cpu_seconds(RUSAGE_THREAD) - gui_cpu_before;

    const long long read = wheel.worker() ? wheel.worker()->newest_frame_id() : 0;
    const auto& counted = wheel.counting();
    std::printf(
        "read=%lld first_counted=%lld counted_frames=%lld out_of_order=%lld sensor_count=%d "
        "rotations=%.3f cpu_s=%.3f gui_cpu_s=%.3f "
        "peak_rss_mb=%.1f peak_rss_after_pause_mb=%.1f latency_median_ms=%.2f "
        "latency_p99_ms=%.2f painted=%zu",
        read, wheel.first_id, wheel.counted, wheel.out_of_order, counted.sensor_count,
        counted.total_rotations, cpu, gui_cpu,
        rss_before_pause_mb > 0.0 ? rss_before_pause_mb : peak_rss_mb(), peak_rss_mb(),
        percentile(paints.latencies_ms, 0.5), percentile(paints.latencies_ms, 0.99),
        paints.latencies_ms.size());
    if (phone_load.valid()) {
        // The phones' clients may outlast the stream; the page keeps serving until they end.
        const velkarin::bench::PhoneLoadFigures phones = phone_load.get();
        const auto burst = [](const char* name, const velkarin::bench::BurstFigures& figures) {
            std::printf(" %s_served=%d %s_waited=%d %s_other=%d %s_refused=%d %s_slowest_ms=%.1f",
                        name, figures.served, name, figures.waited, name, figures.other, name,
                        figures.refused, name, figures.slowest_ms);
        };
        std::printf(
            " phone_clients=%d phone_requests=%lld phone_failed=%lld phone_connections=%lld "
            "phone_median_ms=%.2f phone_p99_ms=%.2f clients_cpu_s=%.3f server_poll_cpu_s=%.3f "
            "server_burst_cpu_s=%.3f",
            phone_clients, phones.requests, phones.failed, phones.connections,
            phones.poll_median_ms, phones.poll_p99_ms, phones.clients_cpu_s,
            phones.server_poll_cpu_s, phones.server_burst_cpu_s);
        burst("burst_many", phones.burst_many);
        burst("burst_one", phones.burst_one);
    }
    std::printf("\n");
    if (wheel.worker() != nullptr)
        wheel.worker()->stop();
    std::filesystem::remove_all(folder);
    std::fflush(stdout);
    std::_Exit(0);
}
