#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/capture/capture_source.h"
#include "core/capture/capture_worker.h"
#include "core/capture/frame_snapshot.h"

namespace velkarin {

// How a capture worker decodes a source given as text (devices are always read through OpenCV).
enum class Decoding {
    opencv,  // cv::VideoCapture with its FFmpeg backend
    ffmpeg,  // FFmpeg's libraries directly (FfmpegReader); a source they open but cannot decode
             // (no decodable video stream) is opened again through OpenCV
};

// The capture worker: opens one source on a background thread of its own, reads frames as fast
// as the source delivers them (a local video file at its own frame rate), keeps the frames that
// the display loop has not taken yet in a bounded queue, each with the time it was taken,
// measures the frame rate and reports a failure as the text `connect_error`.
//
// The queue holds QUEUE_FRAMES frames (about half a second at 60 frames a second, twice a pause
// of 250 ms of the GUI thread) and at most QUEUE_BYTES. When it is full the worker stops reading
// for at most QUEUE_WAIT_S, so that a longer pause or the burst that a stream delivers right
// after the open waits in the network buffers as compressed data; after that, each new frame
// pushes the oldest out, which counts as dropped, until the display loop takes frames again.
// Frames are never copied: each is read into a buffer of its own and handed over as it is.
//
// A frame's time is the source's own timestamp where it goes steadily up (network streams and
// files through FFmpeg), else its arrival here (see FrameTimeline).
//
// Through OpenCV the open is polled: the timeout text comes at the first poll more than
// OPEN_LIMIT_S after the open call has returned (which itself gives up after the 5 s socket
// timeout). Decoding with FFmpeg directly, the open and each read are bounded by the libraries'
// interrupt callback: the timeout text comes at the first poll more than OPEN_LIMIT_S after the
// open began, a silent read gives up after FfmpegReader::READ_LIMIT_S, and `stop` ends a
// blocking call at once.
//
// All members are called on the GUI thread, in this order: constructor, `start`, any number of
// `take_frames` / `get_frame` / `running` / `connect_error` calls, at most one `stop`. The worker
// thread is detached and holds the shared state itself, so the object may be dropped right after
// `stop` even when the thread is still blocked inside the capture library; that thread ends by
// itself as soon as its call returns. The thread never keeps the process alive: main() ends the
// process with std::_Exit when `threads_alive()` is not zero.
class VideoThread : public CaptureWorker {
public:
    static constexpr int BUFFER_SIZE = 1;
    static constexpr std::size_t QUEUE_FRAMES = 32;
    static constexpr std::size_t QUEUE_BYTES = std::size_t{256} << 20;
    static constexpr double QUEUE_WAIT_S = 1.0;
    static constexpr double OPEN_POLL_S = 0.5;
    static constexpr double OPEN_LIMIT_S = 10.0;
    static constexpr int FAILED_READ_PAUSE_MS = 1;
    static constexpr int MAX_FAILED_READS = 500;
    static constexpr double STOP_WAIT_S = 2.0;

    // Sets the fields and starts nothing. Exactly "udp" selects UDP; any other transport, "UDP"
    // included, selects TCP.
    explicit VideoThread(CaptureSource target_source, std::string transport_mode = "tcp",
                         Decoding decoding = Decoding::opencv);
    // Clears `running`, so that a thread nobody stopped ends by itself; does not wait.
    ~VideoThread() override;
    VideoThread(const VideoThread&) = delete;
    VideoThread& operator=(const VideoThread&) = delete;

    // Starts the worker thread unless `running` is already true; clears `connect_error`.
    void start() override;
    // Clears `running`, waits at most 2.0 s for the thread to end, then releases the source
    // unless the thread is still inside a call on it (the thread then releases it itself).
    void stop() override;
    // Hands over the frames stored since the last call, oldest first, with the current rate and
    // the number of frames dropped so far.
    FrameBatch take_frames() override;
    // The newest frame not yet taken (shared, not copied: read it, never draw on it; empty when
    // it is only a part of the picture) with the id of the newest frame stored and the current
    // rate. Before the first frame: an empty image, id -1 and rate 0.0; once
    // `take_frames` has handed the newest frame over, an empty image with that frame's id.
    FrameSnapshot get_frame() const;
    long long newest_frame_id() const override;
    // `wake` runs on the worker thread after each stored frame and after a failure; `stop` and
    // the destructor take it away (waiting for a call under way), so it never runs after them.
    void set_wake(std::function<void()> wake) override;
    // Read by the worker thread before each frame; decoding with OpenCV it has no effect.
    void set_frame_needs(const FrameNeeds& needs) override;

    bool running() const override;
    std::string connect_error() const override;
    const CaptureSource& target_source() const override;
    const std::string& transport_mode() const override;
    // How a source given as text is decoded, as chosen at construction.
    Decoding decoding() const;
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

// The application's CaptureWorkerFactory: a VideoThread for the source and the transport that
// decodes a stream or a file with FFmpeg directly and reads a device through OpenCV.
std::unique_ptr<CaptureWorker> make_video_thread(const CaptureSource& source,
                                                 const std::string& transport_mode);

}  // namespace velkarin
