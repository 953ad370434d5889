#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/capture/capture_worker.h"
#include "core/detection/marker_detector.h"

namespace velkarin::testing {

// A capture worker without a thread or a camera: the test stores frames with their times on
// its own clock (deliver) and makes it fail (fail); the owner takes them as from a real worker,
// and is woken at once by each, as a real worker wakes it from its thread. GUI thread only.
class FakeCaptureWorker : public CaptureWorker {
public:
    FakeCaptureWorker(CaptureSource source, std::string transport)
        : source_(std::move(source)), transport_(std::move(transport)) {}

    // A frame taken at `time_s`, waiting to be taken by the owner: seconds on the steady clock
    // that the owner reads (the test's own when it injects the clocks), or on the test's clock
    // mapped by `to_steady`.
    // While the owner asks for the sensor region and `cuts_parts` is set, the frame is stored
    // as the real worker stores it then: the region cut from it, with its place, and the
    // picture scaled to the display area (nearest neighbour) where the owner asks for that and
    // the picture is larger, or at any scale as 32-bit pixels in the display's memory where the
    // owner gives one with a block free; the whole picture where it asks for a smooth scaling or
    // the picture is not larger and has no block. A part gets the owner's analysis, as the real
    // worker gives it (analyse_part).
    void deliver(cv::Mat image, double time_s) {
        CapturedFrame frame{std::move(image), ++newest_id_, time_s, {}};
        if (cuts_parts && needs.sensor_size_px > 0) {
            const cv::Size whole = frame.image.size();
            const DisplayFit fit =
                fit_to_area(whole, needs.display_area.width, needs.display_area.height);
            const bool scaled = !needs.display_area.empty() && !needs.high_quality;
            cv::Mat pixels = scaled && needs.memory ? needs.memory->picture(fit.size) : cv::Mat();
            if (!pixels.empty()) {
                cv::Mat bgr;
                cv::resize(frame.image, bgr, fit.size, 0, 0, cv::INTER_NEAREST);
                cv::cvtColor(bgr, pixels, cv::COLOR_BGR2BGRA);
                frame.shown = pixels;
            } else if (scaled && fit.scale < 1.0) {
                cv::resize(frame.image, frame.shown, fit.size, 0, 0, cv::INTER_NEAREST);
            }
            if (needs.display_area.empty() || !frame.shown.empty()) {
                const cv::Rect region = sensor_region(whole, needs.sensor_size_px);
                frame.full_size = whole;
                frame.origin = region.tl();
                frame.image = frame.image(region).clone();
                analyse_part(needs, frame);
            }
        }
        waiting_.push_back(std::move(frame));
        if (wake_)
            wake_();
    }
    // A real worker's frame times are seconds on the steady clock, which the owner maps to its
    // counting clock when it takes them; this maps the test's times to the steady clock at that
    // moment. Times are handed over as they are without it.
    std::function<double(double test_time)> to_steady;
    // The worker stops with `error`, as a lost camera does.
    void fail(std::string error) {
        error_ = std::move(error);
        running_ = false;
        if (wake_)
            wake_();
    }
    int starts = 0;
    int stops = 0;
    int takes = 0;            // calls of take_frames
    FrameNeeds needs;         // what the owner asked for last (set_frame_needs)
    bool cuts_parts = false;  // whether `deliver` follows it

    void start() override {
        ++starts;
        running_ = true;
        error_.clear();
    }
    void stop() override {
        ++stops;
        running_ = false;
        wake_ = nullptr;
    }
    void set_wake(std::function<void()> wake) override { wake_ = std::move(wake); }
    void set_frame_needs(const FrameNeeds& wanted) override { needs = wanted; }
    bool running() const override { return running_; }
    std::string connect_error() const override { return error_; }
    long long newest_frame_id() const override { return newest_id_; }
    const CaptureSource& target_source() const override { return source_; }
    const std::string& transport_mode() const override { return transport_; }
    FrameBatch take_frames() override {
        ++takes;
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
    std::function<void()> wake_;
};

// Makes fake workers for an owner that keeps them, and keeps track of every one made: the test
// drives the newest and sees what became of those that the owner replaced and destroyed. Must
// outlive the workers it made. GUI thread only.
class FakeWorkers {
public:
    // One worker made, in the order made: what it is now, or was when its owner destroyed it.
    class Made {
    public:
        Made(CaptureSource source, std::string transport)
            : source(std::move(source)), transport(std::move(transport)) {}
        const CaptureSource source;
        const std::string transport;
        // The worker until its owner destroyed it.
        FakeCaptureWorker* worker() const { return worker_; }
        int starts() const { return worker_ ? worker_->starts : last_.starts; }
        int stops() const { return worker_ ? worker_->stops : last_.stops; }
        bool running() const { return worker_ ? worker_->running() : last_.running; }
        std::string error() const { return worker_ ? worker_->connect_error() : last_.error; }

    private:
        friend class FakeWorkers;
        struct Last {
            int starts = 0;
            int stops = 0;
            bool running = false;
            std::string error;
        };
        FakeCaptureWorker* worker_ = nullptr;
        Last last_;
    };

    CaptureWorkerFactory factory() {
        return [this](const CaptureSource& source,
                      const std::string& transport) -> std::unique_ptr<CaptureWorker> {
            made_.emplace_back(source, transport);
            return std::make_unique<Tracked>(made_.back());
        };
    }

    const std::deque<Made>& made() const { return made_; }
    // The newest worker made; throws when it is gone or none was made.
    FakeCaptureWorker& current() {
        if (made_.empty() || made_.back().worker_ == nullptr)
            throw std::logic_error("no fake worker lives");
        return *made_.back().worker_;
    }

private:
    class Tracked : public FakeCaptureWorker {
    public:
        explicit Tracked(Made& made) : FakeCaptureWorker(made.source, made.transport), made_(made) {
            made_.worker_ = this;
        }
        ~Tracked() override {
            made_.last_ = {starts, stops, running(), connect_error()};
            made_.worker_ = nullptr;
        }

    private:
        Made& made_;
    };

    std::deque<Made> made_;
};

}  // namespace velkarin::testing
