#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/activity/activity_tracker.h"
#include "core/automation/alert_rules.h"
#include "core/automation/night_schedule.h"
#include "core/capture/capture_worker.h"
#include "core/common/text_file.h"
#include "core/detection/frame_processor.h"
#include "core/records/history_manager.h"
#include "core/records/pending_gains.h"
#include "core/wheel/failure_run.h"
#include "core/wheel/frame_feed.h"
#include "core/wheel/reconnect_controller.h"
#include "core/wheel/save_failures.h"
#include "core/wheel/timer.h"
#include "core/wheel/wheel_clock.h"
#include "core/wheel/worker_detection.h"

namespace velkarin {

// What one wheel's measurement needs of the settings, as plain values read once per change.
struct WheelSettings {
    FrameSettings frame;
    // The camera to open; nothing when none is set up (a Tapo camera without an address).
    std::optional<CaptureSource> camera;
    std::string transport = "tcp";  // "udp", or TCP for anything else
    bool auto_reconnect = false;
    bool high_quality_resize = false;
    ScheduleSettings schedule;
    AlertSettings alerts;
    bool start_on_launch = false;  // launched() starts a measurement
    bool keep_in_tray = false;     // see goes_on_without_window

    bool operator==(const WheelSettings&) const = default;
};

// The files of one wheel.
struct WheelFiles {
    std::filesystem::path history_file;
    std::filesystem::path activity_file;
};

// What a wheel is built from besides its files and settings: how it makes its capture worker
// and its timers, its clocks, the activity log's timing, how it writes its files and how its
// workers wake its display loop.
struct WheelParts {
    CaptureWorkerFactory make_worker;
    TimerFactory make_timer;
    WheelClocks clocks;
    ActivityTiming activity_timing;
    FileOps ops;
    // Handed to each worker (CaptureWorker::set_wake): called on the worker's thread when it
    // stored a frame or failed, it must get Wheel::woken called soon on the wheel's thread.
    // With it the loop runs on the worker's frames; without it the loop polls every
    // FrameFeed::TICK_MS.
    std::function<void()> wake;
};

// A status line: its text and the name of its colour ("gray", "yellow", "orange", "green",
// "cyan", "red").
struct StatusLine {
    std::string text;
    std::string colour;
    bool operator==(const StatusLine&) const = default;
};

// One wheel's measurement at one moment, immutable once published. The window renders it; any
// other thread may hold and read one (see Wheel::snapshot).
struct WheelSnapshot {
    bool measuring = false;
    bool previewing = false;    // the settings window is shown
    bool picture_lost = false;  // a measurement's picture is lost and awaited again
    double total_rotations = 0.0;
    double total_distance_m = 0.0;
    int sensor_count = 0;
    double unsaved_rotations = 0.0;  // the gains not yet in a record
    double unsaved_distance_m = 0.0;
    double speed_kmh = 0.0;
    double best_kmh = 0.0;
    StatusLine status;
    double fps = 0.0;
    long long dropped = 0;  // frames dropped while measuring, as last reported
    OutageSummary outages;  // of the running (or last) measurement
    // The video area: a text in place of any picture when not empty, else the newest image;
    // a notice over it while the picture is lost.
    std::string screen_text;
    std::string notice;
    cv::Mat image;               // the newest image shown (annotated), never written again
    long long image_serial = 0;  // grows with every image handed to the screen
    // The alerts given whose cause goes on (a missing picture, a silent wheel), oldest first.
    std::vector<std::string> alerts;
};

// What a measurement's record holds at a stop.
struct StoppedRecord {
    double rotations = 0.0;  // the gains saved as one record (0 when none)
    double distance_m = 0.0;
    std::string summary;  // the night summary line; empty without a measurement
};

// Who starts a measurement.
enum class StartedBy {
    User,     // at the screen: a failure before the first picture is reported to them
    Program,  // at launch or by the schedule, with nobody at the screen: every failure is
              // retried on the reconnection schedule and a missing camera is only announced
};

// The text announced when the program starts a measurement without a camera set up.
inline constexpr const char* NO_CAMERA_TEXT = "カメラが設定されていません";

// Watches a wheel: what happened, and each new snapshot. Called on the wheel's thread (the GUI
// thread) from within the wheel's calls; a watcher must not call back into the wheel from
// them, except to read it.
class WheelObserver {
public:
    virtual ~WheelObserver() = default;
    // The screen's image for a frame, to draw now (`high_quality`: a smooth resize). May throw:
    // the wheel reports the failure as a processing failure.
    virtual void show_frame(const cv::Mat& /*image*/, bool /*high_quality*/, long long /*frame_id*/,
                            std::chrono::steady_clock::time_point /*stored_at*/) {}
    // A new snapshot has been published.
    virtual void snapshot_changed(const WheelSnapshot& /*snapshot*/) {}
    virtual void entry_counted(const CountedEntry& /*entry*/) {}
    // A measurement's picture was lost and is awaited again, or is back after `outage_s`.
    virtual void picture_lost(const std::string& /*reason*/) {}
    virtual void picture_back(double /*outage_s*/) {}
    // A measurement stopped (by the user, a reported failure or the end of the program).
    virtual void stopped(const StoppedRecord& /*record*/) {}
    // A save of a file, shown as `shown_name`, failed and begins its failure episode.
    virtual void save_failed(const std::string& /*shown_name*/, const std::string& /*error*/) {}
    // The camera failed and the failure is reported: before its first picture, or lost without
    // automatic reconnection. `was_measuring`: the measurement ended with it (its gains are
    // saved already).
    virtual void connection_failed(const std::string& /*error*/, bool /*was_measuring*/) {}
    // A measurement started without a camera set up.
    virtual void camera_missing() {}
    // The periodic checkpoint ran (the owner retries its own failed saves then).
    virtual void checkpointed() {}
    // An alert is due, to be shown to the user (its console line is printed already).
    virtual void alert(const std::string& /*text*/) {}
    // Minutes of the measurement closed and handed to the activity log, oldest first.
    virtual void minutes_closed(const std::vector<ActivityMinute>& /*minutes*/) {}
};

// One measurement of one wheel, without widgets: the capture worker's life (its start, its
// replacement when the camera changes, reconnection on its schedule), the frames' road through
// detection and counting, the unsaved gains with their checkpoints and records, the activity
// minutes and speed, the night summary, and the status line as data. Its files and settings
// come in through the constructor, so two wheels are two objects. Every member runs on one
// thread (the GUI thread), except snapshot(), which any thread may call.
class Wheel : public FrameStages {
public:
    static constexpr double WARMUP_S = 2.0;
    // With the one-second checkpoint timer, no change of the gains waits longer than 10 s for
    // the disk.
    static constexpr double CHECKPOINT_INTERVAL_S = 9.0;
    // The loop's step when its workers wake it and no frame comes, outside the preview: it
    // gives a held-back drop report and anything a worker failed to wake for.
    static constexpr int IDLE_TICK_MS = 1000;
    // The loop's step while nobody looks at the screen and the settings window is hidden: the
    // worker does not wake it for each frame then, and every step counts the frames stored
    // since the last (a few at most; the worker's queue holds about half a second).
    static constexpr int UNSEEN_TICK_MS = 100;

    // Loads the history and recovers the gains that a run which did not end normally left in
    // the pending file (one console line per record), then publishes the first snapshot.
    // `parts.make_worker` and `parts.make_timer` must be set.
    Wheel(const WheelFiles& files, WheelSettings settings, WheelParts parts);
    ~Wheel() override;
    Wheel(const Wheel&) = delete;
    Wheel& operator=(const Wheel&) = delete;

    // `observer` must outlive the wheel or be removed first.
    void add_observer(WheelObserver& observer);
    void remove_observer(WheelObserver& observer);

    // A measurement starts: counting waits for a clear sensor region and the warm-up, and a
    // worker for the configured camera runs. Without a camera set up, a start by the user
    // gives the camera_missing event unless the settings window is shown; a start by the
    // program prints NO_CAMERA_TEXT and waits on the reconnection schedule for a camera.
    void start(StartedBy by = StartedBy::User);
    // The program has started and its windows are built: a measurement starts by the program
    // when the settings ask for one at launch and none runs yet.
    void launched();
    // The user's start/stop control (the window's button, the tray's entry): stop() when a
    // measurement runs, else start().
    void toggle();
    // Whether closing the window leaves this wheel measuring (where a tray icon brings the
    // window back): the settings ask for it. False: closing the window ends the program.
    bool goes_on_without_window() const { return settings_.keep_in_tray; }
    // The user stops the measurement: its gains are saved as one record, the activity log's
    // last minutes written and the night summary printed; the stopped event follows. Nothing
    // when none runs. A scheduled period does not restart it.
    void stop();
    // The totals, the unsaved gains and the speed go back to zero; the pending file goes.
    void reset();
    // The settings window was shown (the preview runs: a worker for the configured camera, and
    // an awaited reconnection tries at once) or hidden.
    void preview_shown();
    void preview_hidden();
    // The settings changed: a live edit takes effect from the next frame; a save also replaces
    // a running worker whose camera or transport changed, and tries an awaited reconnection at
    // once. The measurement goes on over a camera change with its gains, waiting for a clear
    // sensor region and the warm-up on the new camera.
    void settings_changed(const WheelSettings& settings, bool saved);
    // The desktop session is ending: the unsaved gains are saved as one record at once, and
    // the measurement goes on (the logout may still be cancelled).
    void save_gains();
    // The end of the program: a running measurement stops, failed saves are tried once more,
    // the worker stops.
    void shut_down();

    // Outcome of a save of a file, the wheel's own or another (the settings file): the status
    // line names a failing file, and save_failed begins its episode.
    void save_result(const std::string& file, const std::string& shown_name, bool saved,
                     const std::string& error);

    // One step of the display loop at `steady_now` and, at the same moment, `counting_now`:
    // passes the worker's waiting frames through counting, shows the newest and handles a
    // failure. The loop timer calls it; tests may too.
    void tick(SteadyTime steady_now, CountingTime counting_now);

    // Runs the loop's step now unless one is armed (the chain stays single). The loop timer
    // calls it.
    void run_loop();
    // A worker woke the loop (WheelParts::wake): the armed step runs now instead of at its time.
    // Nothing when no step is armed, as after a failure already answered.
    void woken();
    // Whether anybody looks at the main window's screen (true at first; the window tells at
    // each show, hide, minimise and restore). While nobody does and the settings window is
    // hidden, frames are counted only: none is annotated or handed to show_frame, and the
    // worker is asked for the sensor region alone (CaptureWorker::set_frame_needs). When
    // somebody looks again, the newest frame is shown at once, or the next one where the worker
    // stored only the sensor region of the newest.
    void set_screen_watched(bool watched);
    // The size of the area the screen's images are shown in (the window tells at each resize;
    // empty, the default, while unknown). Once it is known, the worker is asked for the sensor
    // region and the picture at the size it is shown at (see FrameNeeds) instead of whole
    // pictures, and show_frame gets images of that size where they are smaller than the
    // picture.
    void set_display_area(cv::Size area);
    // Memory the screen takes its pictures from without a copy (the window tells once it knows
    // of it, and again when it has none: nullptr). The worker is asked to make the pictures at
    // the size they are shown at there (FrameNeeds::memory), and show_frame then gets those, as
    // 32-bit pixels, at any scale.
    void set_display_memory(std::shared_ptr<PictureMemory> memory);
    // The retry timer fired: starts the waiting try of a reconnection. Tests call it at once.
    void retry_due();
    // Once CHECKPOINT_INTERVAL_S has passed on the counting clock since the last time, writes
    // the unsaved gains to the pending file (without waiting for the disk) and retries the
    // saves that failed. A timer calls it every second; tests call it at once.
    void checkpoint();
    // What is due on its own: the schedule's start or stop at the wall clock's time now, and
    // the alerts that have come due. The same timer calls it every second.
    void automation_step();

    // The newest snapshot; any thread. Readers never see a torn value.
    std::shared_ptr<const WheelSnapshot> snapshot() const;

    // The stages of the display loop (FrameStages), through the frame processor with the
    // settings in force now. Virtual so that tests can watch which frames pass.
    void count_frame(const CapturedFrame& frame, double time) override;
    // A part stored for a sensor region of another size (the setting changed while it waited)
    // is neither counted nor shown.
    cv::Mat process_frame(CapturedFrame& frame, double time, double fps) override;
    cv::Mat process_again(CapturedFrame& frame, double fps) override;

    // Reads for the window and tests; GUI thread.
    bool measuring() const { return measuring_; }
    bool previewing() const { return previewing_; }
    const CountingFields& counting() const { return processor_.counter().fields(); }
    CaptureWorker* worker() const { return worker_.get(); }
    const FrameFeed& frame_feed() const { return feed_; }
    const ReconnectController& reconnection() const { return reconnect_; }
    HistoryManager& history() { return *history_; }
    PendingGains& pending_gains() { return *pending_; }
    const WheelSettings& settings() const { return settings_; }
    // True while the display loop's next step is armed.
    bool loop_pending() const { return loop_timer_->pending(); }
    // True while a reconnection's next try is armed.
    bool retry_pending() const { return retry_timer_->pending(); }

private:
    void _on_entry_counted(const CountedEntry& entry);
    // Ends the running measurement (by the user, the schedule, a failure or the end of the
    // program): see stop().
    void _stop();
    // Starts (as the program) or stops the measurement as the schedule says.
    void _carry_out(NightSchedule::Action action);
    // Prints "通知: {text}" and gives the alert event.
    void _alert(const std::string& text);
    // Takes the current speed for the snapshots: at an entry, a start, a stop, a reset and
    // every second while measuring, so the speed card does not change with every frame.
    void _refresh_speed();
    void _on_activity_timer();
    // Saves the unsaved gains as one record at once and zeroes them; returns what was saved.
    std::pair<double, double> _save_unsaved();
    // Outside a measurement and the preview: the stopped status line and screen.
    void _show_stopped();
    // Whether the worker (there must be one) opens the camera with the transport configured
    // now. A live edit may have changed them since the worker started, so a save compares with
    // the worker rather than with the settings before it.
    bool _worker_fits_settings() const;
    // Makes sure a worker for the configured camera runs; starts the loop with a new one.
    // False when no camera is set up.
    bool _ensure_camera_running();
    void _start_worker(const CaptureSource& source, const std::string& transport);
    // Tells the worker what of the frames the loop needs: the sensor region alone while nobody
    // looks at the screen and the settings window is hidden, else with the picture at the
    // display area's size; whole pictures while that size is unknown. Only while somebody looks
    // does the worker wake the loop for each frame it stores, and detect in the region with the
    // frame settings in force (WorkerDetection): the loop then takes each frame alone, when its
    // own caches hold nothing of detection's; the frames nobody looks at come in batches, which
    // the loop detects in faster than the worker would between its decodings.
    void _ask_worker_for_frames();
    // Whether somebody looks at the frames: the screen is watched or the preview is shown.
    bool _frames_seen() const;
    // The loop's own step while the worker wakes it for frames: the preview's pace, the pace
    // of the frames nobody looks at, or the idle step.
    int _own_step_ms() const;
    // Re-arms an armed step at the pace that fits now, once the preview or the screen's watcher
    // came or went (the idle step may be armed, longer than the worker's queue lasts).
    void _repace_loop();
    // Whether the screen's images are scaled smoothly (never in the settings window's preview).
    bool _high_quality_display() const;
    // Runs the armed step of the loop now; nothing when none is armed.
    void _tick_now();
    // Ends the loop's chain at once when nothing is left to show or measure.
    void _end_idle_loop();
    void _stop_worker();
    // Answers a failure of the camera (or its absence) with the reconnection's schedule; false
    // when it is to be reported instead. `print_loss`: a loss prints its console line.
    bool _reconnect_on_failure(const std::string& error, bool print_loss = true);
    void _start_reconnect_try();
    void _show_reconnect_wait();
    void _processing_failed(const std::string& error);
    void _frame_status(double time, double fps);
    void _set_status(std::string text, std::string colour);
    // The status line as shown: a failing save's name over the status, then the schedule's
    // tail.
    StatusLine _status_line() const;
    // Publishes a new snapshot and tells the observers.
    void _publish();
    template <typename Call>
    void _notify(Call&& call);

    WheelSettings settings_;
    WheelParts parts_;
    std::unique_ptr<HistoryManager> history_;
    std::unique_ptr<PendingGains> pending_;
    FrameProcessor processor_;
    ActivityTracker activity_;
    FrameFeed feed_{*this};
    std::unique_ptr<CaptureWorker> worker_;
    std::unique_ptr<Timer> loop_timer_;
    std::unique_ptr<Timer> retry_timer_;
    std::unique_ptr<Timer> activity_timer_;
    std::unique_ptr<Timer> checkpoint_timer_;
    ReconnectController reconnect_;
    NightSchedule schedule_;
    AlertRules alerts_;
    std::vector<WheelObserver*> observers_;

    bool measuring_ = false;
    bool previewing_ = false;
    bool screen_watched_ = true;                     // set_screen_watched
    cv::Size display_area_{};                        // set_display_area
    std::shared_ptr<PictureMemory> display_memory_;  // set_display_memory
    // Detection on the worker's thread with the frame settings in force (made anew at a change)
    std::shared_ptr<const WorkerDetection> worker_detection_;
    bool shut_down_ = false;
    double last_checkpoint_s_ = 0.0;
    FailureRun processing_failures_;
    SaveFailures save_failures_;
    StatusLine status_{"状態: 待機中", "gray"};
    std::string screen_text_;
    std::string notice_;
    long long dropped_ = 0;
    double fps_ = 0.0;
    double speed_kmh_ = 0.0;
    cv::Mat image_;
    long long image_serial_ = 0;

    mutable std::mutex published_mutex_;
    std::shared_ptr<const WheelSnapshot> published_;
};

}  // namespace velkarin
