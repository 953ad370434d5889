#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/capture/capture_source.h"
#include "core/capture/frame_needs.h"
#include "core/capture/frame_source.h"

namespace velkarin {

// A capture worker as its owner uses it: one source opened on a thread of the worker's own,
// its frames taken in batches, its failure reported as text. The application's is VideoThread;
// tests pass fakes that deliver given frames at given times. Every member is called on the
// owner's thread (the GUI thread), in this order: `start`, any number of the others, at most
// one `stop`.
class CaptureWorker : public FrameSource {
public:
    // Starts capturing unless already running; clears the failure text.
    virtual void start() = 0;
    // Stops capturing; waits a bounded time for the worker's thread, never longer.
    virtual void stop() = 0;
    // True from `start` until `stop` or a failure.
    virtual bool running() const = 0;
    // Why capturing failed; empty while it has not.
    virtual std::string connect_error() const = 0;
    // The id of the newest frame stored (the first is 1), whether taken yet or not; 0 before
    // the first frame.
    virtual long long newest_frame_id() const = 0;
    // What the worker opens and how ("udp", or TCP for anything else).
    virtual const CaptureSource& target_source() const = 0;
    virtual const std::string& transport_mode() const = 0;
    // Who to tell that the worker has stored a frame or failed: `wake` is called right after
    // each frame is stored and after the failure text is set, so that what it announces can be
    // taken at once. It runs on the worker's own thread (on the owner's when `start` itself
    // fails, and the test's for fakes), so it must be quick, thread-safe and must not call back
    // into the worker. Set before `start`; never called once `stop` or the destructor has
    // returned.
    virtual void set_wake(std::function<void()> wake) = 0;
    // What the owner needs of the frames stored from now on (whole pictures by default): with
    // `needs.sensor_size_px` at least 1 only the frames' sensor region, which the worker may
    // then store alone, as a part of each picture that covers the region (see CapturedFrame),
    // with the picture at the size it is shown at where `needs.display_area` asks for one. A
    // worker that always stores whole pictures ignores it. Any thread.
    virtual void set_frame_needs(const FrameNeeds& needs) { static_cast<void>(needs); }
};

// Makes a worker, not yet started, for a source and a transport.
using CaptureWorkerFactory = std::function<std::unique_ptr<CaptureWorker>(
    const CaptureSource& source, const std::string& transport_mode)>;

}  // namespace velkarin
