/*
 * Takes a batch of frames from the source at each tick and passes them to FrameStages, which
 * counts or draws them. Older frames of a batch are only counted; the newest is drawn, or kept
 * when nobody looks. With no new frame, the kept one may be drawn again through process_again,
 * which does not count. An exception from a stage ends up as text in the Tick, so one bad frame
 * does not stop the loop.
 */
#include "core/wheel/frame_feed.h"

#include <exception>
#include <utility>

#include "core/common/system_error_text.h"

namespace velkarin {

namespace {

// A frame with pixels of its own, to be drawn on while the original is kept.
CapturedFrame copy_of(const CapturedFrame& frame) {
    // Copying a cv::Mat shares its pixels, so both pictures are cloned; otherwise drawing on one
    // frame would show in the other.
    CapturedFrame copy = frame;
    copy.image = frame.image.clone();
    copy.shown = frame.shown.clone();
    return copy;
}

}  // namespace

FrameFeed::FrameFeed(FrameStages& stages) : stages_(stages) {}

void FrameFeed::restart() {
    last_processed_frame_id_ = -1;
    kept_.reset();
    seen_drops_ = 0;
    measured_drops_ = 0;
    reported_drops_ = 0;
}

FrameFeed::Tick FrameFeed::tick(FrameSource* source, bool measuring, bool previewing,
                                SteadyTime steady_time, CountingTime counting_time) {
    const double steady_now = steady_time.s;
    const double counting_now = counting_time.s;
    Tick tick;
    tick.delay_ms = previewing && !measuring ? PREVIEW_TICK_MS : TICK_MS;
    const bool shown = previewing || watched_;
    const bool looked_again = shown && !was_shown_;
    was_shown_ = shown;
    // A kept frame serves only the preview or the first tick after somebody looks again. In other
    // shown ticks it is a leftover, for example from a settings window just closed, and is
    // dropped.
    if (shown && !previewing && !looked_again)
        kept_.reset();
    if (source == nullptr)
        return tick;

    FrameBatch batch = source->take_frames();
    _report_drops(batch.dropped, measuring, steady_now, tick);
    // Frame times are on the steady clock. With steady 100 s and counting 40 s the offset is -60,
    // so a frame taken at 99.9 gets 39.9.
    const double to_counting_clock = counting_now - steady_now;
    tick.fps = batch.fps;

    if (!batch.frames.empty()) {
        if (measuring) {
            for (std::size_t i = 0; i + 1 < batch.frames.size(); ++i) {
                const CapturedFrame& frame = batch.frames[i];
                try {
                    stages_.count_frame(frame, frame.time_s + to_counting_clock);
                } catch (const std::exception& e) {
                    // value_or keeps an error already stored, so the first failure of the tick is
                    // the one reported.
                    tick.error = tick.error.value_or(exception_text(e));
                }
            }
        }
        CapturedFrame& newest = batch.frames.back();
        last_processed_frame_id_ = newest.frame_id;
        tick.frame_id = newest.frame_id;
        tick.time = newest.time_s + to_counting_clock;
        tick.stored_at = newest.stored_at;
        if (!shown || !newest.can_be_shown()) {
            // Counted only, and kept as it is for the moment somebody looks again.
            tick.unseen = true;
            if (newest.can_be_shown()) {
                kept_ = newest;
            } else {
                kept_.reset();
            }
            if (measuring) {
                try {
                    stages_.count_frame(newest, tick.time);
                } catch (const std::exception& e) {
                    tick.error = tick.error.value_or(exception_text(e));
                }
            }
            return tick;
        }
        // The copy must be made before process_frame, which may draw on the newest frame.
        if (previewing) {
            kept_ = copy_of(newest);
        } else {
            kept_.reset();
        }
        last_shown_s_ = steady_now;
        try {
            tick.image = stages_.process_frame(newest, tick.time, batch.fps);
        } catch (const std::exception& e) {
            tick.error = tick.error.value_or(exception_text(e));
        }
        return tick;
    }

    // Nothing new: while previewing, the kept frame again, every tick when only previewing,
    // else once no new frame has come for a preview tick; the newest frame nobody saw as soon
    // as somebody looks again.
    const bool due = !measuring || steady_now - last_shown_s_ >= PREVIEW_TICK_MS / 1000.0;
    // While measuring, a repeat waits until 0.033 s have passed since the last shown frame;
    // looking again skips that wait.
    if (kept_ && shown && (due || looked_again)) {
        tick.frame_id = kept_->frame_id;
        tick.time = kept_->time_s + to_counting_clock;
        tick.stored_at = kept_->stored_at;
        last_shown_s_ = steady_now;
        CapturedFrame copy = copy_of(*kept_);
        try {
            tick.image = stages_.process_again(copy, batch.fps);
        } catch (const std::exception& e) {
            tick.error = tick.error.value_or(exception_text(e));
        }
        // Without a preview the kept frame is shown once, so later ticks leave the screen as it
        // is.
        if (!previewing)
            kept_.reset();
    }
    return tick;
}

void FrameFeed::_report_drops(long long dropped, bool measuring, double steady_now, Tick& tick) {
    // The source's count is cumulative, so only its growth is added. If it goes from 10 to 15
    // while measuring, 5 are added; otherwise seen_drops_ moves to 15 and those 5 stay out of
    // later reports.
    if (measuring)
        measured_drops_ += dropped - seen_drops_;
    seen_drops_ = dropped;
    if (measured_drops_ <= reported_drops_)
        return;
    // The first report goes out at once. Drops held back here stay in measured_drops_ and go out
    // with the next report.
    if (last_report_s_ && steady_now - *last_report_s_ < REPORT_INTERVAL_S)
        return;
    reported_drops_ = measured_drops_;
    last_report_s_ = steady_now;
    tick.dropped_report = measured_drops_;
}

}  // namespace velkarin
