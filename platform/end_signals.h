#pragma once

#include <functional>
#include <string>

namespace velkarin {

// The operating system's requests to end the process, turned into one request that the GUI
// thread handles like closing the main window. No Qt here, so that the platform branches are
// compiled on every platform's check.
//
// POSIX: SIGINT, SIGTERM and SIGHUP (left alone when it was ignored at start, as under nohup)
// write one byte to a pipe; the owner watches read_fd() and calls take_request() on the GUI
// thread. SIGPIPE is ignored, so a closed pipe on standard output (the reader of `| tee` gone)
// cannot end the process before it saves.
// Windows: console control events (Ctrl+C, Ctrl+Break, closing the console, logoff,
// shutdown), only when a console is attached, call `close_blocking` on the handler's thread;
// it returns once the close path has run, since Windows ends the process after the handler.
// The end of the desktop session reaches the program through Qt instead.
//
// One instance at a time, made by main() before the event loop runs and kept to the end.
class EndSignals {
public:
    explicit EndSignals(std::function<void()> close_blocking);
    // Restores the previous handlers and closes the pipe.
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The pipe's read end: readable when a request came. -1 where requests do not come
    // through a pipe (Windows) or the pipe could not be made.
    int read_fd() const { return read_fd_; }
    // Reads the pending requests from the pipe; returns the name of the last signal ("SIGTERM")
    // or "" when none was pending. GUI thread.
    std::string take_request();

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

}  // namespace velkarin
