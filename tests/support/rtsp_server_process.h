#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace velkarin::testing {

// Runs tools/rtsp_test_server.py (GStreamer's RTSP server on 127.0.0.1) as a child process for
// the life of the object. Linux only. Used by the capture and main window tests and the
// benchmarks.
class RtspServerProcess {
public:
    struct Options {
        std::string video;              // H.264 MP4 served at /stream1; ignored when silent
        bool silent = false;            // accept TCP connections and never answer
        int port = 0;                   // 0: a free port
        std::vector<std::string> auth;  // accepted "user:password" pairs; none: no authentication
    };

    // Starts the server and waits at most 15 s for its READY line; throws std::runtime_error
    // when it does not come.
    explicit RtspServerProcess(const Options& options);
    // Ends the server with SIGTERM (SIGKILL after 5 s) unless it was killed already.
    ~RtspServerProcess();
    RtspServerProcess(const RtspServerProcess&) = delete;
    RtspServerProcess& operator=(const RtspServerProcess&) = delete;

    int port() const { return port_; }
    // rtsp://127.0.0.1:{port}/stream1
    std::string url() const;
    // Kills the server at once (SIGKILL), as a camera that loses its power.
    void kill();

private:
    void reap(int signal_number);

    pid_t pid_ = -1;
    int output_fd_ = -1;
    int port_ = 0;
};

// A server of `video` accepting the given "user:password" pairs (none: no authentication).
RtspServerProcess::Options serve_video(const std::string& video,
                                       const std::vector<std::string>& auth = {}, int port = 0);
// A camera that accepts TCP connections and never answers.
RtspServerProcess::Options silent_camera();

}  // namespace velkarin::testing
