#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>

#include "app/app_paths.h"
#include "app/failure_run.h"
#include "app/frame_feed.h"
#include "app/reconnect_controller.h"
#include "app/save_failures.h"
#include "capture/video_thread.h"
#include "detection/frame_processor.h"
#include "history/activity_tracker.h"
#include "history/history_manager.h"
#include "history/history_window.h"
#include "history/pending_gains.h"
#include "settings/config_manager.h"
#include "settings/settings_dialog.h"

class QCloseEvent;
class QFrame;
class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace velkarin {

class VideoFrame;

// Seconds on a clock that never steps back and never reads 0 (1.0 at the first call). Counting
// times come from it, so a wall-clock change during a night's run neither blocks nor doubles
// counting.
double monotonic_seconds();

// Seconds on the steady clock, the time base of the capture worker's frame times.
double steady_seconds();

// The main window and the hub of the program: owns both stores, the capture worker, the
// settings and history windows and the measurement state, and runs the display loop (its
// frames' road is FrameFeed's; the window's part is FrameStages, through the frame processor).
// main() holds the single-instance guard before it builds one. Every member runs on the GUI
// thread.
class MainApp : public QMainWindow, public FrameStages {
    Q_OBJECT
public:
    using Clock = std::function<double()>;

    // Loads the settings and the history and recovers the gains that a run which did not end
    // normally left in the pending file, then builds the widgets. `credentials` must outlive
    // the window; `clock` gives the counting times (seconds, never 0); `activity_timing` the
    // wall and monotonic clocks and the length of the activity log's minutes; `ops` writes and
    // removes the files; `make_worker` makes the capture worker for each connection.
    MainApp(const AppFiles& files, CredentialStore& credentials, Clock clock = monotonic_seconds,
            ActivityTiming activity_timing = {}, FileOps ops = {},
            CaptureWorkerFactory make_worker = make_video_thread);

    // Measurement control and the side panel's buttons.
    void toggle_measurement();
    void start_measurement();
    void stop_measurement();
    void reset_stats();
    void _update_stats_ui();
    // Writes the speed card's two texts from the activity's speed figures.
    void _update_speed_ui();
    // Saves the unsaved gains as one history record at once (stop, connection loss, exit, end
    // of the session) and zeroes them. Nothing happens without gains.
    void save_unsaved_history();
    void check_camera_stop();
    void open_settings();
    void on_settings_closed();
    void on_config_updated(const SettingsMap& new_config);
    void open_history();
    void on_history_closed();

    // Makes sure a capture worker for the configured camera runs, and starts the display loop
    // when it starts a new one. Never waits for the connection itself.
    void ensure_camera_running();

    // One tick of the display loop; schedules the next unless the chain ends. Does nothing
    // while a tick is pending, so the chain stays single.
    void update_loop();
    bool tick_pending() const { return tick_timer_.isActive(); }

    // Automatic reconnection of a measurement whose connection was lost (opt-in through the
    // setting `auto_reconnect`): its schedule and the outages of the running measurement.
    const ReconnectController& reconnection() const { return reconnect_; }
    // The retry timer fires: starts the waiting try. Public for tests, which fire it at once.
    void _on_retry_due();
    bool retry_pending() const { return retry_timer_.isActive(); }

    // Detection, counting while measuring, and annotation of one frame (a private copy that
    // may be drawn on) at the counting clock's current time. Returns the image to show.
    cv::Mat process_image(cv::Mat& frame, double fps);

    // The display loop's stages (FrameStages), each through the frame processor with the
    // settings in force now. Virtual so that tests can watch which frames pass.
    void count_frame(const cv::Mat& frame, long long frame_id, double time) override;
    cv::Mat process_frame(cv::Mat& frame, long long frame_id, double time, double fps) override;
    cv::Mat process_again(cv::Mat& frame, long long frame_id, double fps) override;

    // The counting fields (totals, unsaved gains, the counting state machine).
    const CountingFields& counting() const { return frame_processor.counter().fields(); }

    // Ordered shutdown on the window's close request; ends the event loop with status 0.
    void on_closing();

    // Run every second by a timer: once CHECKPOINT_INTERVAL_S has passed on the window's clock
    // since the last time, writes the unsaved gains to the pending file (without waiting for
    // the disk) and retries the saves that failed.
    void checkpoint();

    std::unique_ptr<ConfigManager> config_manager;
    std::unique_ptr<HistoryManager> history_manager;
    std::unique_ptr<PendingGains> pending_gains;
    std::unique_ptr<CaptureWorker> video_thread;
    bool is_processing = false;
    bool is_previewing = false;
    QPointer<SettingsDialog> settings_dialog;
    QPointer<HistoryWindow> history_window;
    FrameProcessor frame_processor;
    ActivityTracker activity;
    FrameFeed frame_feed{*this};

    VideoFrame* frame_video = nullptr;
    QLabel* label_video = nullptr;
    QFrame* frame_side = nullptr;
    QPushButton* btn_settings = nullptr;
    QLabel* lbl_rotations = nullptr;
    QLabel* lbl_distance = nullptr;
    QLabel* lbl_sensor = nullptr;
    QLabel* lbl_speed = nullptr;
    QLabel* lbl_speed_best = nullptr;
    QPushButton* btn_history = nullptr;
    QLabel* lbl_debug = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_start = nullptr;

    static constexpr int MIN_VIDEO_SIDE = 10;
    static constexpr int FALLBACK_WIDTH = 640;
    static constexpr int FALLBACK_HEIGHT = 480;
    static constexpr double WARMUP_S = 2.0;
    // With the one-second timer, no change of the gains waits longer than 10 s for the disk.
    static constexpr double CHECKPOINT_INTERVAL_S = 9.0;

signals:
    // A frame's image has been set on the video label, `arrival_to_label_s` seconds after the
    // frame reached the capture worker.
    void frame_shown(long long frame_id, double arrival_to_label_s);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _setup_ui();
    QLabel* _create_stat_card(QVBoxLayout& panel, const QString& title,
                              const QString& initial_value);
    // A smaller line under the value of the card that holds `value_label`; returns it.
    QLabel* _add_card_note(QLabel& value_label, const QString& text);
    // A counted entry: the activity log and speed, then the counters.
    void _on_entry_counted(const CountedEntry& entry);
    // While measuring: closes the activity minutes that have ended and refreshes the speed,
    // then arms itself again for the next minute's end or a second, whichever comes first.
    void _on_activity_timer();
    // Sets the status line's own text. A failing save's text stays above it until that file
    // saves again.
    void _set_status(const QString& text, const char* colour);
    // A frame could not be processed or shown: the status line says so in red, and the first
    // failure of a run of failures prints "画像処理エラー: {error}". The display loop calls it
    // for each failed frame, and processing_failures_.succeeded() for each shown one.
    void _processing_failed(const std::string& error);
    // Creates and starts a worker for `source`, replacing any worker, and starts the display
    // loop.
    void _start_worker(const CaptureSource& source, const std::string& transport);
    // A failed connection: handled by automatic reconnection (true), or to be reported.
    bool _reconnect_on_failure(const std::string& error);
    // Starts the try that the reconnection schedule has just let start.
    void _start_reconnect_try();
    // Shows the wait for the schedule's next try.
    void _show_reconnect_wait();
    void _show_status();
    // Outcome of a save of `file`, shown as `shown_name`: the status line, and the error box
    // at the beginning of a failure episode unless one is open.
    void _on_save_result(const std::string& file, const std::string& shown_name, bool saved,
                         const std::string& error);
    // The status line for the frame just shown, at its time on the counting clock.
    void _show_frame_status(double time, double fps);
    // Scales the processed image into the video area and shows it.
    void _show_frame(const FrameFeed::Tick& tick, bool high_quality);

    // The frame settings of the settings in force now, renewed by the store's change listener.
    FrameSettings frame_settings_;
    QString icon_file_;
    std::filesystem::path activity_file_;
    Clock clock_;
    CaptureWorkerFactory make_worker_;
    QTimer tick_timer_;
    FailureRun processing_failures_;
    QTimer retry_timer_;
    ReconnectController reconnect_;
    QTimer activity_timer_;
    QTimer checkpoint_timer_;
    double last_checkpoint_s_ = 0.0;
    QString drops_text_;  // " | フレーム欠落: {N}" once the worker has dropped frames
    bool closing_ = false;
    SaveFailures save_failures_;
    QPointer<QMessageBox> save_error_box_;
    QString status_text_ = "状態: 待機中";
    const char* status_colour_ = "gray";
};

}  // namespace velkarin
