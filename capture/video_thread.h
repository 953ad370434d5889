#pragma once

#include <memory>
#include <string>

#include "capture/capture_source.h"
#include "capture/frame_snapshot.h"

namespace velkarin {

// The capture worker: opens one source on a background thread of its own, reads frames as fast
// as the source delivers them (a local video file at its own frame rate), keeps the newest one in
// a one-frame slot, measures the frame rate and reports a failure as the text `connect_error`.
//
// All members are called on the GUI thread, in this order: constructor, `start`, any number of
// `get_frame` / `running` / `connect_error` calls, at most one `stop`. The worker thread is
// detached and holds the shared state itself, so the object may be dropped right after `stop`
// even when the thread is still blocked inside the capture library; that thread ends by itself
// as soon as its call returns. The thread never keeps the process alive: main() ends the process
// with std::_Exit when `threads_alive()` is not zero.
class VideoThread {
public:
    static constexpr int BUFFER_SIZE = 1;
    static constexpr double OPEN_POLL_S = 0.5;
    static constexpr double OPEN_LIMIT_S = 10.0;
    static constexpr int FAILED_READ_PAUSE_MS = 1;
    static constexpr int MAX_FAILED_READS = 500;
    static constexpr double STOP_WAIT_S = 2.0;

    // Sets the fields and starts nothing. Exactly "udp" selects UDP; any other transport, "UDP"
    // included, selects TCP.
    explicit VideoThread(CaptureSource target_source, std::string transport_mode = "tcp");
    // Clears `running`, so that a thread nobody stopped ends by itself; does not wait.
    ~VideoThread();
    VideoThread(const VideoThread&) = delete;
    VideoThread& operator=(const VideoThread&) = delete;

    // Starts the worker thread unless `running` is already true; clears `connect_error`.
    void start();
    // Clears `running`, waits at most 2.0 s for the thread to end, then releases the source
    // unless the thread is still inside a call on it (the thread then releases it itself).
    void stop();
    // A deep copy of the frame in the slot with its id and the current rate.
    FrameSnapshot get_frame() const;

    // The id of the frame in the slot (-1 before the first), without copying the frame.
    long long latest_frame_id() const;

    bool running() const;
    std::string connect_error() const;
    const CaptureSource& target_source() const;
    const std::string& transport_mode() const;
    // How often the capture source has been released: 0 before, 1 after (never more).
    int source_releases() const;

    // Number of worker threads of the whole process that have not ended yet.
    static int threads_alive();

private:
    struct State;
    static void _capture_loop(State& state);
    static void _read_frames(State& state);
    // Releases the source if one is held. With `wait` false (stop on the GUI thread) it does
    // nothing while the worker thread is inside a call on the source.
    static void _release_camera(State& state, bool wait);

    std::shared_ptr<State> state_;
    bool thread_started_ = false;
};

}  // namespace velkarin
