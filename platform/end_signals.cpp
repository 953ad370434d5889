/*
 * Turns requests to end the process into something the program can handle in its own time. On
 * POSIX the signal handler only writes the signal number to a pipe, and take_request() later reads
 * it back as a name. On Windows the console handler calls the stored close function directly. The
 * handlers reach their data through file-level variables, so these are set before the handlers go
 * in and reset after they come out.
 */
#include "platform/end_signals.h"

#include <cerrno>
#include <csignal>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velkarin {

namespace {

#ifdef _WIN32

// Set before the handler is installed and cleared after it is removed.
std::function<void()> close_request;

BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (close_request)
                close_request();
            // TRUE stops Windows from going on to the default handler, which would end the process
            // on Ctrl+C.
            return TRUE;
        default:
            return FALSE;
    }
}

#else

// The pipe's write end for the handler; written before the handlers are installed.
volatile std::sig_atomic_t pipe_write_fd = -1;

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool installed[3] = {false, false, false};

void on_signal(int signal_number) {
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (pipe_write_fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(pipe_write_fd, &byte, 1);
    }
    errno = saved_errno;
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

#endif

}  // namespace

#ifdef _WIN32

EndSignals::EndSignals(std::function<void()> close_blocking) {
    if (GetConsoleWindow() == nullptr)
        return;
    close_request = std::move(close_blocking);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

EndSignals::~EndSignals() {
    if (!close_request)
        return;
    SetConsoleCtrlHandler(on_console_control, FALSE);
    close_request = nullptr;
}

std::string EndSignals::take_request() {
    return {};
}

#else

EndSignals::EndSignals(std::function<void()>) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // O_NONBLOCK serves both ends: a full pipe cannot block the signal handler, and an empty one
    // ends the loop in take_request(). Without a pipe no handler is installed.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    pipe_write_fd = write_fd_;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        sigaction(HANDLED[i], nullptr, &current);
        if (HANDLED[i] == SIGHUP && current.sa_handler == SIG_IGN)
            continue;  // started under nohup: it stays ignored
        installed[i] = sigaction(HANDLED[i], &action, &previous[i]) == 0;
    }
}

EndSignals::~EndSignals() {
    // Only handlers that were really installed are put back, so an ignored SIGHUP is not touched.
    // This comes before the pipe closes, so that on_signal() does not write to a closed
    // descriptor.
    for (int i = 0; i < 3; ++i)
        if (std::exchange(installed[i], false))
            sigaction(HANDLED[i], &previous[i], nullptr);
    pipe_write_fd = -1;
    if (read_fd_ >= 0) {
        ::close(read_fd_);
        ::close(write_fd_);
    }
}

std::string EndSignals::take_request() {
    std::string name;
    unsigned char byte = 0;
    // Drains the pipe and keeps the last name: SIGINT followed by SIGTERM gives "SIGTERM".
    while (read_fd_ >= 0 && ::read(read_fd_, &byte, 1) == 1)
        name = signal_name(byte);
    return name;
}

#endif

}  // namespace velkarin
