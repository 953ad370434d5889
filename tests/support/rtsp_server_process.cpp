/*
 * Runs the Python RTSP server script in a forked child whose standard output is a pipe, and learns
 * the server's port from that pipe. The constructor returns only after the ready line has arrived,
 * so url() has its port from then on. The destructor and kill() both go through reap(), which
 * signals the child, collects it and closes the pipe, and does nothing on a second call.
 */
#include "tests/support/rtsp_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velkarin::testing {

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
const std::string SCRIPT = std::string(VELKARIN_SOURCE_DIR) + "/tools/rtsp_test_server.py";
constexpr auto READY_LIMIT = std::chrono::seconds(15);

// Reads the child's output until the line "READY port=N"; returns N.
int wait_for_ready(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + READY_LIMIT;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // Waits 100 ms at most, so that the deadline is checked even when the child prints
        // nothing.
        if (poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        const auto ready = text.find("READY port=");
        // Output may arrive in pieces: after "READY port=85" and before "54\n" the number would
        // parse as 85, so the newline is awaited first.
        if (ready != std::string::npos && text.find('\n', ready) != std::string::npos) {
            return std::stoi(text.substr(ready + 11));
        }
    }
    throw std::runtime_error("the RTSP test server did not become ready");
}

}  // namespace

RtspServerProcess::Options serve_video(const std::string& video,
                                       const std::vector<std::string>& auth, int port) {
    RtspServerProcess::Options options;
    options.video = video;
    options.auth = auth;
    options.port = port;
    return options;
}

RtspServerProcess::Options silent_camera() {
    RtspServerProcess::Options options;
    options.silent = true;
    return options;
}

RtspServerProcess::RtspServerProcess(const Options& options) {
    std::vector<std::string> args{PYTHON, SCRIPT};
    if (options.silent) {
        args.emplace_back("--silent");
    } else {
        args.insert(args.end(), {"--video", options.video});
    }
    args.insert(args.end(), {"--port", std::to_string(options.port)});
    for (const std::string& pair : options.auth)
        args.insert(args.end(), {"--auth", pair});

    int pipe_fds[2];
    // Both ends close on exec; the copy that dup2 makes on standard output does not carry the flag
    // and stays open in the server.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The server ends with the test even when the test crashes: a server left behind would
        // hold the test's output open, and ctest would wait for it until its time limit.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; a changed parent pid
        // shows that case.
        if (getppid() != parent)
            _exit(127);
        dup2(pipe_fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(PYTHON, argv.data());
        _exit(127);
    }
    // Without this the parent's own write end would keep the pipe open, and read() would not
    // report end of file when the child exits.
    close(pipe_fds[1]);
    output_fd_ = pipe_fds[0];
    try {
        port_ = wait_for_ready(output_fd_);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the child and the pipe are
        // released here.
        reap(SIGKILL);
        throw;
    }
}

RtspServerProcess::~RtspServerProcess() {
    reap(SIGTERM);
}

std::string RtspServerProcess::url() const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/stream1";
}

void RtspServerProcess::kill() {
    reap(SIGKILL);
}

void RtspServerProcess::reap(int signal_number) {
    if (pid_ > 0) {
        ::kill(pid_, signal_number);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Once collected, the pid may be given to another process, so a later reap must not signal
        // it.
        pid_ = -1;
    }
    if (output_fd_ >= 0) {
        close(output_fd_);
        output_fd_ = -1;
    }
}

}  // namespace velkarin::testing
