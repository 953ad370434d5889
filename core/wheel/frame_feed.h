#pragma once

#include <chrono>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>

#include "core/capture/frame_source.h"
#include "core/wheel/wheel_clock.h"

namespace velkarin {

// What the display loop has done to a frame: detection, counting and annotation by the
// wheel's frame processor; a recorder in tests. Called on the GUI thread by FrameFeed only.
// `frame_id` names the frame for the record; times are on the counting clock.
class FrameStages {
public:
    virtual ~FrameStages() = default;
    // Detection and counting of a frame that is measured but not shown (whole, or a part of
    // its picture: CapturedFrame::is_part); nothing is drawn.
    virtual void count_frame(const CapturedFrame& frame, double time) = 0;
    // Detection, counting while measuring, and annotation of the frame to show, which may be
    // drawn on: its whole picture, or its scaled picture (CapturedFrame::shown) with detection
    // on its part. Returns the image to show: the annotated picture or the test view.
    virtual cv::Mat process_frame(CapturedFrame& frame, double time, double fps) = 0;
    // A frame shown again, never counted: detection and annotation with the settings in force
    // now, on a private copy. Returns the image to show.
    virtual cv::Mat process_again(CapturedFrame& frame, double fps) = 0;
};

// The frames' road through the display loop, without widgets. At each tick it takes the frames
// that the source stored since the last tick. While measuring, every one of them passes through
// detection and counting exactly once, in order, with its own time, whether or not the settings
// window is shown; only the newest is annotated and shown. While the settings window is shown
// (previewing), the newest frame is kept, and when no new frame has come for PREVIEW_TICK_MS it
// is annotated again without counting, so a changed setting shows on a paused stream. Frames
// that the source dropped while measuring are reported at most once a minute (frames dropped
// otherwise, such as in the burst that some streams deliver right after the open while the loop
// only previews, would have been left uncounted anyway). While nobody looks at the screen (see
// set_screen_watched) and the settings window is hidden, every frame is counted only, none is
// annotated, and the newest is kept as it is; once somebody looks again, the next tick shows
// the kept frame (annotated again, not counted) unless a newer one came. A frame that is only a
// part of its picture without its scaled picture (stored so while nobody looked) is counted only
// and never kept, whether anybody looks or not: the screen then waits for the next frame that
// can be shown. GUI thread only.
class FrameFeed {
public:
    static constexpr int TICK_MS = 5;
    static constexpr int PREVIEW_TICK_MS = 33;
    static constexpr double REPORT_INTERVAL_S = 60.0;

    // What one tick hands to the window.
    struct Tick {
        cv::Mat image;            // to show; empty when the screen stays as it is
        long long frame_id = -1;  // of the shown image's frame
        double fps = 0.0;         // the rate that came with it
        double time = 0.0;        // its frame's time on the counting clock
        std::chrono::steady_clock::time_point stored_at{};  // its frame's arrival in the source
        std::optional<long long> dropped_report;  // due now: the frames dropped so far while
                                                  // measuring, since the source was installed
        std::optional<std::string> error;         // why a frame could not be processed (the first
                                                  // such frame; it was skipped, the rest went on)
        int delay_ms = TICK_MS;  // until the next tick: PREVIEW_TICK_MS while only previewing
        // Nobody looks: the newest frame (frame_id, time, fps, stored_at) was counted only.
        bool unseen = false;
    };

    // `stages` must outlive the feed.
    explicit FrameFeed(FrameStages& stages);

    // A new source has been installed: its ids start again, the kept frame goes and its drops
    // count from 0 (the once-a-minute pace of the reports goes on).
    void restart();

    // One tick. `steady_now` is the steady clock (the frames' time base), `counting_now` the
    // counting clock at the same moment. A missing source takes nothing.
    Tick tick(FrameSource* source, bool measuring, bool previewing, SteadyTime steady_now,
              CountingTime counting_now);

    // Whether anybody looks at the screen besides the settings window's preview (true at
    // first); takes effect from the next tick.
    void set_screen_watched(bool watched) { watched_ = watched; }

    // The id of the newest frame taken from the current source, -1 before its first.
    long long last_processed_frame_id() const { return last_processed_frame_id_; }

private:
    void _report_drops(long long dropped, bool measuring, double steady_now, Tick& tick);

    FrameStages& stages_;
    long long last_processed_frame_id_ = -1;
    // The newest frame that can be shown, as captured, never drawn on (a copy while previewing).
    std::optional<CapturedFrame> kept_;
    bool watched_ = true;
    bool was_shown_ = true;  // anybody looked at the last tick
    double last_shown_s_ = 0.0;
    long long seen_drops_ = 0;      // the source's count at the last tick
    long long measured_drops_ = 0;  // of those, dropped while measuring
    long long reported_drops_ = 0;
    std::optional<double> last_report_s_;
};

}  // namespace velkarin
