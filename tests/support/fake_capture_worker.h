#pragma once

#include <functional>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "capture/capture_worker.h"

namespace velkarin::testing {

// A capture worker without a thread or a camera: the test stores frames with their times on
// its own clock (deliver) and makes it fail (fail); the owner takes them as from a real worker.
// GUI thread only.
class FakeCaptureWorker : public CaptureWorker {
public:
    FakeCaptureWorker(CaptureSource source, std::string transport)
        : source_(std::move(source)), transport_(std::move(transport)) {}

    // A frame taken at `time_s` on the test's clock, waiting to be taken by the owner.
    void deliver(cv::Mat image, double time_s) {
        waiting_.push_back({std::move(image), ++newest_id_, time_s, {}});
    }
    // A real worker's frame times are seconds on the steady clock, which the owner maps to its
    // counting clock when it takes them; this maps the test's times to the steady clock at that
    // moment. Times are handed over as they are without it.
    std::function<double(double test_time)> to_steady;
    // The worker stops with `error`, as a lost camera does.
    void fail(std::string error) {
        error_ = std::move(error);
        running_ = false;
    }
    int starts = 0;
    int stops = 0;

    void start() override {
        ++starts;
        running_ = true;
        error_.clear();
    }
    void stop() override {
        ++stops;
        running_ = false;
    }
    bool running() const override { return running_; }
    std::string connect_error() const override { return error_; }
    long long newest_frame_id() const override { return newest_id_; }
    const CaptureSource& target_source() const override { return source_; }
    const std::string& transport_mode() const override { return transport_; }
    FrameBatch take_frames() override {
        FrameBatch batch{std::move(waiting_), fps, 0};
        waiting_.clear();
        if (to_steady)
            for (CapturedFrame& frame : batch.frames)
                frame.time_s = to_steady(frame.time_s);
        return batch;
    }
    double fps = 30.0;

private:
    CaptureSource source_;
    std::string transport_;
    std::vector<CapturedFrame> waiting_;
    long long newest_id_ = 0;
    bool running_ = false;
    std::string error_;
};

}  // namespace velkarin::testing
