// Starts the real executable, copied into a temporary folder so that its settings and history
// files live there, and checks the single-instance guard (a second copy brings the first's
// window forward; foreign connections to the guard change nothing) and the exit on closing the
// window, also while a camera connection is still being attempted (the RTSP test server's
// silent camera). Windows are clicked, minimised and closed through X11 under Xvfb.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/rtsp_server_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kGuardPort = 54321;

// True when the process holds a TCP socket bound to 127.0.0.1 on the guard port. Looks at the
// process's own sockets (duplicated with pidfd_getfd), so the check never takes the port itself.
bool holds_guard_port(qint64 pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0)
        return false;
    bool found = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const int target = std::atoi(entry.path().filename().c_str());
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
        if (fd < 0)
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == kGuardPort &&
            ntohl(address.sin_addr.s_addr) == INADDR_LOOPBACK)
            found = true;
        close(fd);
    }
    close(pidfd);
    return found;
}

// True when the guard port can be bound right now (the probe lets it go at once). Only used
// while no copy of the application is starting.
bool guard_port_free() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kGuardPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return free;
}

template <typename Predicate>
bool wait_until(Predicate done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// An X server of its own (Xvfb on the display number it picks) for the life of the object.
class VirtualDisplay {
public:
    bool start() {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return false;
        // Xvfb writes the display number it picked to the descriptor given by -displayfd.
        process_.setChildProcessModifier([fd = pipe_fds[1]] { dup2(fd, 3); });
        process_.start("Xvfb",
                       {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        const bool started = process_.waitForStarted(5000);
        close(pipe_fds[1]);
        std::string number;
        char c;
        while (started && read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipe_fds[0]);
        display_ = ":" + QString::fromStdString(number);
        return started && !number.empty();
    }
    ~VirtualDisplay() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    QString display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

// Starts one of the X11 helpers of tests/support on `display` in `tool`.
void start_x_tool(QProcess& tool, const QString& display, const char* script,
                  const QStringList& args = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start("/usr/bin/python3",
               QStringList{QString(VELKARIN_SOURCE_DIR "/tests/support/") + script} + args);
}

// Runs one of the X11 helpers on `display`; returns its error output, or a failure text when
// it does not end with status 0.
std::string run_x_tool(const QString& display, const char* script, const QStringList& args) {
    QProcess tool;
    start_x_tool(tool, display, script, args);
    if (!tool.waitForFinished(15000))
        return std::string(script) + " did not end";
    const std::string errors = tool.readAllStandardError().toStdString();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::string(script) + " failed: " + errors;
    return errors;
}

// What one of the X11 helpers prints on `display`, for failure messages.
std::string x_tool_output(const QString& display, const char* script) {
    QProcess tool;
    start_x_tool(tool, display, script);
    tool.waitForFinished(15000);
    return tool.readAllStandardOutput().toStdString() + tool.readAllStandardError().toStdString();
}

// Where each thread of the process `pid` is, from gdb, for the message of a test whose
// program did not end; empty without gdb.
std::string thread_stacks(qint64 pid) {
    QProcess gdb;
    gdb.start("gdb", {"-p", QString::number(pid), "-batch", "-ex", "thread apply all bt"});
    if (!gdb.waitForFinished(60000))
        return "gdb did not end";
    return gdb.readAllStandardOutput().toStdString() + gdb.readAllStandardError().toStdString();
}

// A window manager (openbox) on `display` for the life of the object: minimising and the
// active window need one.
class WindowManager {
public:
    explicit WindowManager(const QString& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start("openbox", {"--sm-disable"});
    }
    ~WindowManager() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool started() { return process_.waitForStarted(5000); }

private:
    QProcess process_;
};

// Connects to the guard port, sends `bytes` and returns the seconds until the peer closed the
// connection (end of file or reset); -1 when it was not closed within `timeout_s`.
double seconds_until_closed(const std::string& bytes, int timeout_s) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kGuardPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{timeout_s, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    double seconds = -1;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        const auto sent = std::chrono::steady_clock::now();
        char c;
        const ssize_t got = recv(s, &c, 1, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
    close(s);
    return seconds;
}

class AppProcess : public velkarin::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(guard_port_free()) << "another program holds the guard port";
        exe = dir / "velkarin";
        fs::copy_file(VELKARIN_BINARY_DIR "/app/velkarin", exe);
        put(dir / "config.json", R"({"threshold": 123})");
        put(dir / "history.json", "[]");
    }
    void TearDown() override {
        for (auto* p : processes) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        TempDirTest::TearDown();
    }

    QProcess* start(const QString& platform = "offscreen", const QString& display = "",
                    const QString& preload = "") {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!preload.isEmpty())
            env.insert("LD_PRELOAD", preload);
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("DISPLAY", display);
        // Keep away from any real keyring of the machine.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory("/");
        p->start(QString::fromStdString(exe.string()), {});
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(p);
        return p;
    }

    // Starts a copy that must give way: message, status 0, files untouched.
    void expect_second_copy_gives_way() {
        expect_copy_ends_at_the_guard("", 0, "既にアプリケーションが起動しています。\n");
    }

    // Starts a copy (with `preload` preloaded) that must end at the guard with `status` and
    // `console`, touching no file.
    void expect_copy_ends_at_the_guard(const QString& preload, int status,
                                       const std::string& console) {
        const auto config_time = fs::last_write_time(dir / "config.json");
        const auto history_time = fs::last_write_time(dir / "history.json");
        QProcess* second = start("offscreen", "", preload);
        ASSERT_TRUE(second->waitForFinished(10000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), status);
        EXPECT_EQ(second->readAllStandardOutput().toStdString(), console);
        EXPECT_EQ(slurp(dir / "config.json"), R"({"threshold": 123})");
        EXPECT_EQ(slurp(dir / "history.json"), "[]");
        EXPECT_EQ(fs::last_write_time(dir / "config.json"), config_time);
        EXPECT_EQ(fs::last_write_time(dir / "history.json"), history_time);
        // Nor the log, which only a copy that holds the guard writes.
        EXPECT_EQ(slurp(dir / "velkarin.log").find(console), std::string::npos);
        std::vector<std::string> names = entries();
        std::erase(names, "velkarin.log");
        EXPECT_EQ(names, (std::vector<std::string>{"config.json", "history.json", "velkarin"}));
    }

    fs::path exe;
    std::vector<QProcess*> processes;
};

}  // namespace

TEST_F(AppProcess, SecondCopyGivesWayAndTheFirstGoesOn) {
    QProcess* first = start();
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(first->processId()); }, 10000));
    expect_second_copy_gives_way();
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(AppProcess, SecondCopyBringsTheMinimisedWindowForward) {
    VirtualDisplay xvfb;
    ASSERT_TRUE(xvfb.start());
    WindowManager wm(xvfb.display());
    ASSERT_TRUE(wm.started());
    QProcess* first = start("xcb", xvfb.display());
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(first->processId()); }, 10000));
    ASSERT_EQ(run_x_tool(xvfb.display(), "window_state.py", {"minimise", "Velkarin", "10"}), "");

    expect_second_copy_gives_way();
    EXPECT_EQ(run_x_tool(xvfb.display(), "window_state.py", {"front", "Velkarin", "10"}), "");
    EXPECT_EQ(first->state(), QProcess::Running);

    // The served request leaves nothing behind that keeps the next start from the port.
    EXPECT_EQ(run_x_tool(xvfb.display(), "close_window.py", {"Velkarin", "10"}), "");
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(guard_port_free());
}

TEST_F(AppProcess, ForeignConnectionsAreClosedAndChangeNothing) {
    VirtualDisplay xvfb;
    ASSERT_TRUE(xvfb.start());
    WindowManager wm(xvfb.display());
    ASSERT_TRUE(wm.started());
    QProcess* first = start("xcb", xvfb.display());
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(first->processId()); }, 10000));
    ASSERT_EQ(run_x_tool(xvfb.display(), "window_state.py", {"minimise", "Velkarin", "10"}), "");

    for (const std::string& bytes : {std::string("GET / HTTP/1.1\r\n\r\n"),
                                     std::string("velkarin:show\nmore"), std::string(4096, 'x')}) {
        SCOPED_TRACE(bytes.substr(0, 20));
        EXPECT_GE(seconds_until_closed(bytes, 5), 0.0);
    }
    // Nothing at all: closed at the time limit.
    EXPECT_GE(seconds_until_closed("", 10), 1.0);
    QThread::msleep(500);
    EXPECT_EQ(run_x_tool(xvfb.display(), "window_state.py", {"minimised", "Velkarin"}), "");
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(holds_guard_port(first->processId()));
    first->kill();
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_TRUE(guard_port_free());
}

TEST_F(AppProcess, ForeignProgramHoldingThePortHasTheSameEffect) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kGuardPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(s, 1), 0);  // even a listening holder counts
    expect_second_copy_gives_way();
    close(s);
}

TEST_F(AppProcess, GuardFailureOtherThanAPortInUseIsReportedWithStatusOne) {
    expect_copy_ends_at_the_guard(
        REFUSE_GUARD_BIND, 1,
        "起動できません: 127.0.0.1:54321 を確保できません (Permission denied)\n");
}

TEST_F(AppProcess, NewCopyStartsAfterTheFirstWasKilled) {
    QProcess* first = start();
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(first->processId()); }, 10000));
    first->kill();  // SIGKILL: no chance to clean anything up
    ASSERT_TRUE(first->waitForFinished(5000));

    QProcess* next = start();
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(next->processId()); }, 10000));
    QThread::msleep(300);
    EXPECT_EQ(next->state(), QProcess::Running);
    EXPECT_EQ(next->readAllStandardOutput().toStdString(), "");
}

TEST_F(AppProcess, ClosingTheWindowExitsWithStatusZero) {
    VirtualDisplay xvfb;
    ASSERT_TRUE(xvfb.start());

    QProcess* app = start("xcb", xvfb.display());
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(app->processId()); }, 10000));
    // Closed once the window has been up for a second. A close that comes while the window
    // settles is sometimes lost, more often on a loaded machine (a second close then ends the
    // program), so a close that has not ended it within 5 s is sent again, three closes at most:
    // a program that no close ends still fails, with its stacks.
    int closes = 0;
    bool ended = false;
    while (!ended && closes < 3) {
        EXPECT_EQ(run_x_tool(xvfb.display(), "close_window.py",
                             {"Velkarin", "10", closes == 0 ? "1" : "0"}),
                  "");
        ++closes;
        ended = app->waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << closes << " closes sent and the program did not end\nwindows:\n"
                       << x_tool_output(xvfb.display(), "list_windows.py") << "\nthreads:\n"
                       << thread_stacks(app->processId())
                       << app->readAllStandardError().toStdString();
    if (closes > 1)
        std::printf("the program ended after %d closes\n", closes);
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_TRUE(guard_port_free());
    // Closing without a measurement writes neither file.
    EXPECT_EQ(slurp(dir / "config.json"), R"({"threshold": 123})");
    EXPECT_EQ(slurp(dir / "history.json"), "[]");
}

TEST_F(AppProcess, ClosingWhileTheCameraOpenIsPendingEndsWithinTheStopWait) {
    velkarin::testing::RtspServerProcess camera(velkarin::testing::silent_camera());
    put(dir / "config.json",
        R"({"connection_mode": "custom", "custom_url": ")" + camera.url() + R"("})");
    VirtualDisplay xvfb;
    ASSERT_TRUE(xvfb.start());
    QProcess* app = start("xcb", xvfb.display());
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(app->processId()); }, 10000));

    // The start button, in the side panel's lower part of the 1000 x 700 window.
    EXPECT_EQ(run_x_tool(xvfb.display(), "click_window.py", {"Velkarin", "875", "595", "10"}), "");
    std::string console;
    ASSERT_TRUE(wait_until(
        [&] {
            app->waitForReadyRead(50);
            console += app->readAllStandardOutput().toStdString();
            return console.find("接続先: " + camera.url() + "\n") != std::string::npos;
        },
        10000))
        << console;
    QThread::msleep(300);  // the worker is inside the open call, which the camera never answers

    // A close that comes while the window settles is sometimes lost (see the close test above),
    // and the open's own limit (10 s) would then end the measurement with its failure box,
    // which holds the program. A close that shows no sign of being taken within 2 s (the
    // measurement's summary on the console, which the close prints first) is sent again, well
    // within that limit; the time counts from the close that was taken.
    std::chrono::steady_clock::time_point closed;
    int closes = 0;
    bool taken = false;
    while (!taken && closes < 3) {
        EXPECT_EQ(run_x_tool(xvfb.display(), "close_window.py", {"Velkarin", "10"}), "");
        closed = std::chrono::steady_clock::now();
        ++closes;
        taken = wait_until(
            [&] {
                app->waitForReadyRead(50);
                console += app->readAllStandardOutput().toStdString();
                return console.find("測定まとめ") != std::string::npos ||
                       app->state() == QProcess::NotRunning;
            },
            2000);
    }
    ASSERT_TRUE(app->waitForFinished(10000))
        << closes << " closes sent\nwindows:\n"
        << x_tool_output(xvfb.display(), "list_windows.py") << "\nconsole:\n"
        << console << app->readAllStandardOutput().toStdString()
        << app->readAllStandardError().toStdString() << "\nthreads:\n"
        << thread_stacks(app->processId());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    std::printf(
        "closed while the camera open was pending: process ended after %.2f s (%d close%s)\n",
        seconds, closes, closes == 1 ? "" : "s");
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    // The stop interrupts the open (or, where the capture library cannot be interrupted, waits
    // no longer than its 2 s for the worker).
    EXPECT_LT(seconds, 4.0);
    EXPECT_TRUE(guard_port_free());
    console += app->readAllStandardOutput().toStdString();
    EXPECT_EQ(console.find("履歴"), std::string::npos) << console;  // nothing was counted
    EXPECT_EQ(slurp(dir / "history.json"), "[]");
}

// ---------------------------------------------------------------------------------------------
// Ending the process during a measurement with counts: by signals, and by SIGKILL with the
// next start recovering the last checkpoint.

namespace {

class MeasuringProcess : public AppProcess {
protected:
    void SetUp() override {
        AppProcess::SetUp();
        // A wheel that stands still through the connection and the warm-up, then turns.
        const std::string command = std::string(WHEELGEN_EXE) + " --output '" + video().string() +
                                    "' --size 320x240 --fps 30 --markers 2 "
                                    "--profile stop:3,hold:40:0.5 > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(xvfb.start());
    }
    fs::path video() const { return dir / "wheel.mp4"; }

    // A camera streaming the video from its start, and the settings that choose it.
    void serve() {
        camera.reset();
        camera = std::make_unique<velkarin::testing::RtspServerProcess>(
            velkarin::testing::serve_video(video().string()));
        put(dir / "config.json",
            R"({"connection_mode": "custom", "custom_url": ")" + camera->url() + R"("})");
    }

    // Starts the application and its measurement; returns once a checkpoint with counted
    // gains is on disk, with those gains.
    QProcess* start_measuring(nlohmann::json& gains) {
        QProcess* app = start("xcb", xvfb.display());
        EXPECT_TRUE(wait_until([&] { return holds_guard_port(app->processId()); }, 10000));
        EXPECT_EQ(run_x_tool(xvfb.display(), "click_window.py", {"Velkarin", "875", "595", "10"}),
                  "");
        gains = wait_for_checkpoint(nlohmann::json());
        return app;
    }

    // Waits (at most 60 s) for a pending file whose gains differ from `previous` and are
    // above zero; returns them.
    nlohmann::json wait_for_checkpoint(const nlohmann::json& previous) {
        nlohmann::json gains;
        const bool seen = wait_until(
            [&] {
                std::error_code ec;
                if (!fs::exists(pending(), ec))
                    return false;
                const auto parsed = nlohmann::json::parse(slurp(pending()), nullptr, false);
                if (!parsed.is_object() || !parsed.contains("gains"))
                    return false;
                gains = parsed["gains"];
                return gains != previous && gains["rotations"].get<double>() > 0;
            },
            60000);
        EXPECT_TRUE(seen) << "no checkpoint with gains";
        return gains;
    }

    nlohmann::json history() const { return nlohmann::json::parse(slurp(dir / "history.json")); }
    fs::path pending() const { return dir / "history.pending.json"; }

    // True once the process has installed its handler for `signal_number`.
    static bool catches(qint64 pid, int signal_number) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1;
        return false;
    }

    // Ends `app` with `signal_number` once it handles it: it must exit with status 0 within
    // 10 s.
    static void end_with(QProcess* app, int signal_number) {
        ASSERT_TRUE(wait_until([&] { return catches(app->processId(), signal_number); }, 10000));
        ASSERT_EQ(::kill(static_cast<pid_t>(app->processId()), signal_number), 0);
        ASSERT_TRUE(app->waitForFinished(10000)) << thread_stacks(app->processId());
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
    }

    VirtualDisplay xvfb;
    std::unique_ptr<velkarin::testing::RtspServerProcess> camera;
};

}  // namespace

TEST_F(MeasuringProcess, SigtermAndSigintSaveOneRecordWithTheGainsAndExitWithZero) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
        put(dir / "history.json", "[]");
        serve();
        nlohmann::json gains;
        QProcess* app = start_measuring(gains);
        end_with(app, signal_number);
        const std::string console = app->readAllStandardOutput().toStdString();
        EXPECT_NE(console.find(std::string("終了要求を受信しました: ") +
                               (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") + "\n"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("履歴保存: 回転数+"), std::string::npos) << console;
        const auto records = history();
        ASSERT_EQ(records.size(), 1u) << records;
        // The record holds at least what the checkpoint held: the gains since counted too.
        EXPECT_GE(records[0]["rotations"].get<double>(), gains["rotations"].get<double>() - 0.05);
        EXPECT_FALSE(fs::exists(pending()));
        EXPECT_TRUE(guard_port_free());
    }
}

TEST_F(MeasuringProcess, SigkillAfterACheckpointIsRecoveredOnceAtTheNextStart) {
    serve();
    nlohmann::json gains;
    QProcess* app = start_measuring(gains);
    // A later checkpoint, so that the first one was not the only chance.
    gains = wait_for_checkpoint(gains);
    app->kill();
    ASSERT_TRUE(app->waitForFinished(5000));
    camera.reset();
    EXPECT_EQ(history(), nlohmann::json::array());

    QProcess* next = start();
    ASSERT_TRUE(wait_until([&] { return !fs::exists(pending()); }, 10000));
    end_with(next, SIGTERM);
    const std::string console = next->readAllStandardOutput().toStdString();
    char line[128];
    std::snprintf(line, sizeof line, "前回の測定を復元しました: 回転数+%.1f, 距離+%.2fm\n",
                  gains["rotations"].get<double>(), gains["distance"].get<double>());
    EXPECT_NE(console.find(line), std::string::npos) << console;
    auto records = history();
    ASSERT_EQ(records.size(), 1u) << records;
    EXPECT_EQ(records[0]["datetime"], gains["datetime"]);
    // The record holds the checkpoint's gains rounded to 1 and 2 decimals.
    const auto rounded = [](double value, int decimals) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return std::strtod(text, nullptr);
    };
    EXPECT_EQ(records[0]["rotations"].get<double>(), rounded(gains["rotations"], 1));
    EXPECT_EQ(records[0]["distance"].get<double>(), rounded(gains["distance"], 2));

    QProcess* again = start();
    ASSERT_TRUE(wait_until([&] { return holds_guard_port(again->processId()); }, 10000));
    end_with(again, SIGTERM);
    EXPECT_EQ(history(), records);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
