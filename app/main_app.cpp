/*
 * Drives a camera measurement from one window on the GUI thread. A single-shot timer repeats
 * update_loop(), which has frame_feed take frames from the capture worker, pass them back through
 * this window's stage methods to the frame processor, and return an image to show. Counted entries
 * come back through a callback into the activity log and the labels. is_processing and
 * is_previewing are the shared switches: with both off and no worker, the loop ends. Unsaved gains
 * stay in the counter, are copied to the pending file by checkpoint(), and become a history record
 * when a measurement stops or loses its camera. A failed connection ends the timer chain, and
 * _start_worker() begins it again.
 */
#include "main_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <exception>
#include <opencv2/core/utility.hpp>

#include "app/frame_display.h"
#include "app/reconnect_text.h"
#include "app/video_frame.h"
#include "capture/camera_source.h"
#include "common/console.h"
#include "common/look_and_feel.h"
#include "common/number_format.h"
#include "common/packing.h"
#include "common/system_error_text.h"
#include "common/text_file.h"
#include "wheel/wheel_settings.h"

namespace velkarin {

namespace {

QString fixed(double value, int decimals) {
    return QString::fromStdString(format_fixed(value, decimals));
}

}  // namespace

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The origin is fixed during the first call, before the second clock reading, so the difference is
// not negative and the result is at least 1.0. A call 2.5 s after the first returns about 3.5.
double monotonic_seconds() {
    static const auto origin = std::chrono::steady_clock::now();
    return 1.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

// Members are initialised in the order the class declares them, not the order written here.
// reconnect_ copies clock_ and its callbacks use retry_timer_, so both must stay declared before
// it. The frame processor's callback only captures `this` here, and it touches labels that do not
// exist until _setup_ui() has run.
MainApp::MainApp(const AppFiles& files, CredentialStore& credentials, Clock clock,
                 ActivityTiming activity_timing, FileOps ops, CaptureWorkerFactory make_worker)
    : frame_processor([this](const CountedEntry& entry) { _on_entry_counted(entry); }),
      activity(files.activity_file, std::move(activity_timing)),
      icon_file_(files.icon_file),
      activity_file_(files.activity_file),
      clock_(std::move(clock)),
      make_worker_(std::move(make_worker)),
      reconnect_(clock_, {[this](double delay_s) {
                              // The controller counts in seconds and QTimer in whole milliseconds:
                              // a delay of 2.5 becomes 2500, and fractions of a millisecond are
                              // cut off.
                              retry_timer_.start(static_cast<int>(delay_s * 1000.0));
                          },
                          [this] { retry_timer_.stop(); }}) {
    // The images this window works on per frame are small (the sensor region) or are scaled
    // once: OpenCV's worker threads cost more CPU in waking and spinning than they save, and
    // the decoder's threads have the other cores.
    cv::setNumThreads(1);
    setWindowTitle(APP_NAME);
    resize(1000, 700);
    set_window_icon(*this, files.icon_file);
    const auto system_now = [] { return std::chrono::system_clock::now(); };
    config_manager = std::make_unique<ConfigManager>(files.config_file, credentials, ops);
    // Kept as a ready-made copy because the stages need these settings for each frame; the
    // listener below replaces it when the store changes.
    frame_settings_ = frame_settings_from(config_manager->values());
    config_manager->set_change_listener([this](const SettingsChange&) {
        frame_settings_ = frame_settings_from(config_manager->values());
    });
    history_manager = std::make_unique<HistoryManager>(files.history_file, system_now, ops);
    // Works on the history manager by reference, so it is created after it; being declared after
    // it as well, it is destroyed first.
    pending_gains = std::make_unique<PendingGains>(pending_gains_file(files.history_file),
                                                   *history_manager, system_now, ops);
    // The pending gains file is part of saving the history: it shows under the history file's
    // name, with its own failure episode.
    const auto report = [this](const std::filesystem::path& file,
                               const std::filesystem::path& shown) {
        // The returned callback outlives this call, so it holds its own copies of both strings.
        // The full path is the key that tells the files apart, while the bare file name is what
        // the user reads.
        return
            [this, key = path_text(file), name = path_text(shown.filename())](
                bool saved, const std::string& error) { _on_save_result(key, name, saved, error); };
    };
    config_manager->set_save_listener(report(files.config_file, files.config_file));
    history_manager->set_save_listener(report(files.history_file, files.history_file));
    pending_gains->set_save_listener(report(pending_gains->file, files.history_file));

    // Runs after the save listeners are set, so a save that fails during the recovery is recorded
    // too. The status label is still null then; _setup_ui() shows the failure at its end.
    const nlohmann::ordered_json recovered = pending_gains->recover();
    for (const auto& record : recovered) {
        // A record whose key is missing or not a number gives 0.0 in the message instead of an
        // exception that would stop the window from opening.
        const auto number = [&record](const char* key) {
            const auto it = record.find(key);
            return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
        };
        console_line(("前回の測定を復元しました: 回転数+" + fixed(number("rotations"), 1) +
                      ", 距離+" + fixed(number("distance"), 2) + "m")
                         .toStdString());
    }

    // Single-shot, so the next tick is armed only at the end of update_loop(); a slow frame delays
    // the chain instead of piling up timeouts.
    tick_timer_.setSingleShot(true);
    tick_timer_.setTimerType(Qt::PreciseTimer);
    connect(&tick_timer_, &QTimer::timeout, this, &MainApp::update_loop);
    retry_timer_.setSingleShot(true);
    retry_timer_.setTimerType(Qt::PreciseTimer);
    connect(&retry_timer_, &QTimer::timeout, this, &MainApp::_on_retry_due);
    activity_timer_.setSingleShot(true);
    connect(&activity_timer_, &QTimer::timeout, this, &MainApp::_on_activity_timer);
    // Counts the first interval from now; left at 0.0, the first timeout could already pass the
    // interval test.
    last_checkpoint_s_ = clock_();
    connect(&checkpoint_timer_, &QTimer::timeout, this, &MainApp::checkpoint);
    checkpoint_timer_.start(1000);
    _setup_ui();
    if (!recovered.empty())
        _set_status("状態: 前回の測定を復元しました", "gray");
}

void MainApp::_setup_ui() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Spare width is shared three to one between the video and the side panel.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    auto* video_cell = new QWidget(central);
    auto* video_layout = new QVBoxLayout(video_cell);
    video_layout->setContentsMargins(10, 10, 10, 10);
    frame_video = new VideoFrame(video_cell);
    video_layout->addWidget(frame_video);
    grid->addWidget(video_cell, 0, 0);
    label_video = frame_video->label();
    frame_video->show_text("カメラ未接続\n\n[測定開始] または [設定] を押してください");

    frame_side = new RoundedFrame(QColor(theme::FRAME), 0, central);
    grid->addWidget(frame_side, 0, 1);
    QVBoxLayout* panel = column_layout(frame_side);

    btn_settings = new QPushButton("⚙ 設定・調整", frame_side);
    connect(btn_settings, &QPushButton::clicked, this, &MainApp::open_settings);
    pack(panel, btn_settings, 20, 20, Placing::FullWidth, 20);

    lbl_rotations = _create_stat_card(*panel, "回転数", "0.0 回");
    lbl_distance = _create_stat_card(*panel, "走行距離", "0.00 m");
    lbl_sensor = _create_stat_card(*panel, "センサー検知", "0 回");
    lbl_speed = _create_stat_card(*panel, "速度", "0.0 km/h");
    lbl_speed_best = _add_card_note(*lbl_speed, "最高 0.0 km/h");

    btn_history = new QPushButton("履歴を見る", frame_side);
    set_button_color(*btn_history, named_color("gray"));
    btn_history->setFixedHeight(30);
    connect(btn_history, &QPushButton::clicked, this, &MainApp::open_history);
    pack(panel, btn_history, 5, 10, Placing::FullWidth, 20);

    // Takes up the free height, which pushes the widgets added after it to the bottom of the
    // panel.
    panel->addStretch(1);

    // Packed from the bottom in the order status line, reset, start: shown upside down.
    btn_start = new QPushButton("測定開始", frame_side);
    connect(btn_start, &QPushButton::clicked, this, &MainApp::toggle_measurement);
    pack(panel, btn_start, 10, 10, Placing::FullWidth, 20);

    btn_reset = new QPushButton("リセット", frame_side);
    set_button_color(*btn_reset, named_color("firebrick"));
    connect(btn_reset, &QPushButton::clicked, this, &MainApp::reset_stats);
    pack(panel, btn_reset, 10, 10, Placing::FullWidth, 20);

    lbl_debug = new QLabel(frame_side);
    lbl_debug->setAlignment(Qt::AlignCenter);
    // A long status (the wait for a reconnection) breaks into two lines instead of running
    // past the panel's edge.
    lbl_debug->setWordWrap(true);
    pack(panel, lbl_debug, 5, 5, Placing::FullWidth, 0);
    // Shows the initial status text, or a save failure that was reported before the label existed.
    _show_status();
}

// Returns the value label, not the card, since that is the part rewritten later. The card is made
// a child of frame_side, which must therefore exist already.
QLabel* MainApp::_create_stat_card(QVBoxLayout& panel, const QString& title,
                                   const QString& initial_value) {
    auto* card = new RoundedFrame(named_color("gray25"), theme::CORNER_RADIUS, frame_side);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(0);
    auto* title_label = new QLabel(title, card);
    title_label->setFont(ui_font(12));
    title_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);
    auto* value_label = new QLabel(initial_value, card);
    value_label->setFont(ui_font(24, true));
    value_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(value_label);
    pack(&panel, card, 10, 10, Placing::FullWidth, 20);
    return value_label;
}

QLabel* MainApp::_add_card_note(QLabel& value_label, const QString& text) {
    // Finds the card through the label's parent, so it works only for labels that
    // _create_stat_card() made; the card's vertical layout then puts the note below the value.
    QWidget* card = value_label.parentWidget();
    auto* note = new QLabel(text, card);
    note->setFont(ui_font(12));
    note->setAlignment(Qt::AlignCenter);
    card->layout()->addWidget(note);
    return note;
}

// The colour is kept as a bare pointer and read again at later refreshes, so callers must pass a
// string literal or something that lives as long. The text is stored even while a save failure
// covers it, and reappears once that failure is over.
void MainApp::_set_status(const QString& text, const char* colour) {
    status_text_ = text;
    status_colour_ = colour;
    _show_status();
}

void MainApp::_show_status() {
    // Save results can arrive from the constructor before the widgets are built.
    if (lbl_debug == nullptr)
        return;
    const std::string failing = save_failures_.status_name();
    if (failing.empty()) {
        lbl_debug->setText(status_text_);
        set_text_color(*lbl_debug, named_color(status_colour_));
    } else {
        lbl_debug->setText("状態: 保存できません (" + QString::fromStdString(failing) + ")");
        set_text_color(*lbl_debug, named_color("red"));
    }
}

void MainApp::_on_save_result(const std::string& file, const std::string& shown_name, bool saved,
                              const std::string& error) {
    if (saved) {
        // failed() must stay the first operand: it records the failure, and with the box test in
        // front a failure would go unrecorded while a box is open.
        save_failures_.succeeded(file);
    } else if (save_failures_.failed(file, shown_name) && !save_error_box_) {
        // Not modal: counting goes on while it is open.
        auto* box =
            new QMessageBox(QMessageBox::Warning, "保存エラー",
                            QString::fromStdString(shown_name) +
                                " に保存できませんでした: " + QString::fromStdString(error) +
                                "\n記録は保持され、保存できるまで再試行します。",
                            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
        // A QPointer turns null when the closed box deletes itself, which lets a later failure
        // episode open a new one.
        save_error_box_ = box;
    }
    _show_status();
}

void MainApp::checkpoint() {
    const double now = clock_();
    // Timeouts come about once a second, so one that lands just short of 9 s, say at 8.99, leaves
    // the work to the next, near 10 s.
    if (now - last_checkpoint_s_ < CHECKPOINT_INTERVAL_S)
        return;
    last_checkpoint_s_ = now;
    // Hands over the whole unsaved amounts, not the change since the last checkpoint: nothing is
    // cleared here, and only save_unsaved_history() or a reset takes them out of the counter.
    pending_gains->checkpoint(counting().unsaved_rotations, counting().unsaved_distance_m);
    history_manager->retry_save();
    config_manager->retry_save();
}

void MainApp::toggle_measurement() {
    if (is_processing) {
        stop_measurement();
    } else {
        start_measurement();
    }
}

// The flag is set first because ensure_camera_running() and the tick it may start both read it.
// activity must be started before _on_activity_timer(), which otherwise returns without arming its
// timer. A worker already running for the preview is kept if it still matches the settings, so
// measuring can begin on the same connection.
void MainApp::start_measurement() {
    is_processing = true;
    btn_start->setText("測定停止");
    set_button_color(*btn_start, named_color("orange"));
    frame_processor.counter().start_measurement(clock_());
    reconnect_.measurement_started();
    activity.start(clock_());
    _update_speed_ui();
    _on_activity_timer();
    ensure_camera_running();
}

void MainApp::stop_measurement() {
    // Read before the controller is told of the stop, so that it describes the measurement that is
    // ending.
    const bool waiting = reconnect_.schedule().state() == ReconnectSchedule::State::Waiting;
    is_processing = false;
    reconnect_.measurement_stopped();
    frame_video->clear_notice();
    btn_start->setText("測定開始");
    btn_start->setStyleSheet(QString());  // back to the theme's button colour
    if (waiting && is_previewing) {
        // No picture comes while the preview goes on: the preview is left as a failed
        // connection leaves it.
        _set_status("エラー: 接続失敗", "red");
        frame_video->show_text("接続失敗");
    }
    // Has an effect only without a preview; with the settings dialog open, the picture and the
    // status stay with the preview.
    check_camera_stop();
    save_unsaved_history();
    activity_timer_.stop();
    const std::string summary = activity.stop();
    if (!summary.empty())
        console_line(summary);
    _update_speed_ui();
}

// Leaves is_processing alone, so a running measurement goes on from zero. History records are not
// touched, but the pending file is dropped: otherwise the next launch could recover gains that the
// user has reset.
void MainApp::reset_stats() {
    frame_processor.counter().reset_stats();
    _update_stats_ui();
    activity.reset();
    _update_speed_ui();
    pending_gains->discard();
}

// The activity gets the entry first, because the speed texts are computed from it.
void MainApp::_on_entry_counted(const CountedEntry& entry) {
    activity.add_entry(entry.time, entry.rotations, entry.distance_m);
    _update_stats_ui();
    _update_speed_ui();
}

// The current speed depends on the time of asking as well as on the entries, so the activity timer
// calls this even when nothing is being counted.
void MainApp::_update_speed_ui() {
    lbl_speed->setText(fixed(activity.current_kmh(clock_()), 1) + " km/h");
    lbl_speed_best->setText("最高 " + fixed(activity.best_kmh(), 1) + " km/h");
}

void MainApp::_on_activity_timer() {
    if (!activity.running())
        return;
    activity.tick();
    _update_speed_ui();
    // The timer takes milliseconds. With 35000 left it fires after 1000 to refresh the speed, with
    // 400 left after 400, and a remainder of zero or below becomes 1 so that the interval stays
    // positive.
    const auto until = std::clamp<long long>(activity.until_next_minute().count(), 1, 1000);
    activity_timer_.start(static_cast<int>(until));
}

void MainApp::_update_stats_ui() {
    const CountingFields& f = counting();
    lbl_rotations->setText(fixed(f.total_rotations, 1) + " 回");
    lbl_distance->setText(fixed(f.total_distance_m, 2) + " m");
    lbl_sensor->setText(QString::number(f.sensor_count) + " 回");
}

void MainApp::save_unsaved_history() {
    const double rotations = counting().unsaved_rotations;
    const double distance = counting().unsaved_distance_m;
    // Either gain alone is enough for a record. Written as a negated test, it also turns away
    // values that are not numbers, since they compare false.
    if (!(rotations > 0 || distance > 0))
        return;
    try {
        pending_gains->commit(rotations, distance);
        console_line(
            ("履歴保存: 回転数+" + fixed(rotations, 1) + ", 距離+" + fixed(distance, 2) + "m")
                .toStdString());
    } catch (const std::exception& e) {
        console_line("履歴保存エラー: " + exception_text(e));
    }
    // Cleared on both paths, so the next stop or outage does not commit the same gains a second
    // time.
    frame_processor.counter().clear_unsaved();
}

// Changes only what is shown, once neither measurement nor preview is on. It does not stop the
// worker itself; one that still runs can be taken up again by ensure_camera_running().
void MainApp::check_camera_stop() {
    if (is_processing || is_previewing)
        return;
    _set_status("状態: 停止 (待機中)" + QString::fromStdString(outage_suffix(reconnect_.summary())),
                "gray");
    frame_video->show_text("停止中 (Ready)");
}

void MainApp::open_settings() {
    // Set before the camera is started: it selects the preview status and keeps a missing address
    // from raising a warning box just as the user opens the settings to enter one.
    is_previewing = true;
    // True when the controller lets a reconnection try start now; that try starts its own worker,
    // so the ordinary start is skipped.
    if (reconnect_.settings_changed()) {
        _start_reconnect_try();
    } else {
        ensure_camera_running();
    }
    if (!settings_dialog) {
        settings_dialog = new SettingsDialog(
            this, *config_manager, [this](const SettingsMap& saved) { on_config_updated(saved); },
            [this] { on_settings_closed(); }, icon_file_);
    }
    settings_dialog->show();
}

void MainApp::on_settings_closed() {
    is_previewing = false;
    check_camera_stop();
}

// The map passed in is not used; values are read from config_manager. A failed save prints nothing
// here because the save listener reports it. Only a try granted by the controller starts a new
// connection at this point.
void MainApp::on_config_updated(const SettingsMap&) {
    if (config_manager->last_save_succeeded())
        console_line("設定保存完了");
    if (reconnect_.settings_changed())
        _start_reconnect_try();
}

void MainApp::open_history() {
    if (history_window) {
        history_window->raise();
        history_window->activateWindow();
        history_window->setFocus();
        return;
    }
    history_window = new HistoryWindow(this, *history_manager, [this] { on_history_closed(); },
                                       icon_file_, {activity_file_});
}

void MainApp::on_history_closed() {
    // Lets the next open_history() build a new window instead of raising this one.
    history_window = nullptr;
}

void MainApp::ensure_camera_running() {
    const SettingsMap& settings = config_manager->config();
    const std::string current_transport = setting_text(settings, "rtsp_transport");
    const std::optional<CaptureSource> source = camera_source(settings);
    // A worker that has ended, for example after a failed connection, falls through and is
    // replaced by a new one.
    if (video_thread && video_thread->running()) {
        // A worker goes on only for the camera and the transport that are configured now.
        if (video_thread->transport_mode() == current_transport && source &&
            video_thread->target_source() == *source)
            return;
        // The old worker is stopped and released before the source is checked, so an address that
        // has been removed also ends the old connection.
        video_thread->stop();
        video_thread.reset();
    }
    if (!source) {
        if (!is_previewing)
            QMessageBox::warning(this, "エラー", "TapoカメラのIPアドレスが設定されていません。");
        return;
    }
    _start_worker(*source, current_transport);
    if (is_processing) {
        _set_status("状態: 接続試行中...", "yellow");
        frame_video->show_text(current_transport == "udp" ? "接続中... (UDP)" : "接続中...");
    } else if (is_previewing) {
        _set_status("状態: プレビュー接続中...", "orange");
    }
}

// The new worker is made before the assignment destroys the old one. The feed and the
// dropped-frame text are reset because they belong to the previous worker's frames. update_loop()
// runs the first tick at once, or does nothing if a tick is already pending.
void MainApp::_start_worker(const CaptureSource& source, const std::string& transport) {
    video_thread = make_worker_(source, transport);
    frame_feed.restart();
    drops_text_.clear();
    video_thread->start();
    update_loop();
}

// True tells update_loop() to end its chain without a report; the chain then rests until a later
// try calls _start_worker(). Only the first loss saves the gains and puts up the notice, while a
// failed try just renews the waiting text.
bool MainApp::_reconnect_on_failure(const std::string& error) {
    using Failure = ReconnectController::Failure;
    switch (reconnect_.connection_failed(
        is_processing, setting_bool(config_manager->config(), "auto_reconnect"))) {
        case Failure::Report:
            return false;
        case Failure::Lost:
            console_line(connection_lost_line(error));
            activity.picture_lost();
            // Saved at the start of the outage, so the gains do not depend on the camera ever
            // coming back.
            save_unsaved_history();
            frame_video->show_notice(OUTAGE_NOTICE);
            _show_reconnect_wait();
            return true;
        case Failure::TryFailed:
            _show_reconnect_wait();
            return true;
        case Failure::AlreadyWaiting:
            return true;
    }
    return false;
}

void MainApp::_on_retry_due() {
    if (reconnect_.retry_due())
        _start_reconnect_try();
}

void MainApp::_start_reconnect_try() {
    const int attempt = reconnect_.schedule().attempt();
    console_line(retry_line(attempt));
    _set_status(QString::fromStdString(trying_status(attempt)), "orange");
    const SettingsMap& settings = config_manager->config();
    if (const std::optional<CaptureSource> source = camera_source(settings)) {
        _start_worker(*source, setting_text(settings, "rtsp_transport"));
    } else if (reconnect_.connection_failed(is_processing, true) ==
               ReconnectController::Failure::TryFailed) {
        // A camera without an address fails its try at once; the schedule goes on.
        _show_reconnect_wait();
    }
}

void MainApp::_show_reconnect_wait() {
    const ReconnectSchedule& schedule = reconnect_.schedule();
    // The schedule keeps its time on the window's clock, which has no date, so the remaining
    // seconds are added to the wall clock. With the next try at 130.0 and the clock at 100.0, the
    // time shown is 30 s from now.
    const auto retry_at = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(schedule.next_try_at() - clock_()));
    _set_status(QString::fromStdString(waiting_status(schedule.attempt(), retry_at)), "orange");
}

// Stamps the frame with the present moment, whereas process_frame() below uses the time that came
// with the frame.
cv::Mat MainApp::process_image(cv::Mat& frame, double fps) {
    return frame_processor.process_image(frame, frame_settings_, is_processing, clock_(), fps);
}

void MainApp::count_frame(const cv::Mat& frame, long long, double time) {
    frame_processor.count_frame(frame, frame_settings_, time);
}

cv::Mat MainApp::process_frame(cv::Mat& frame, long long, double time, double fps) {
    return frame_processor.process_image(frame, frame_settings_, is_processing, time, fps);
}

cv::Mat MainApp::process_again(cv::Mat& frame, long long, double fps) {
    return frame_processor.annotate_again(frame, frame_settings_, is_processing, fps);
}

void MainApp::update_loop() {
    // _start_worker() calls this directly, and a second chain beside a pending tick would run the
    // loop twice as often.
    if (tick_pending())
        return;
    if (!video_thread && !is_processing && !is_previewing)
        return;

    // Read before the frames are taken: every frame the worker stored before it failed is in
    // the queue then, and still passes through counting.
    const std::string error = video_thread ? video_thread->connect_error() : std::string();
    const long long newest = video_thread ? video_thread->newest_frame_id() : 0;
    // A frame newer than the last processed one proves that the picture is back. This has to
    // happen before the feed's tick below, so that counting has resumed when the first frames
    // after the outage pass through it.
    if (is_processing && newest > 0 && newest > frame_feed.last_processed_frame_id()) {
        if (const std::optional<double> outage = reconnect_.picture_arrived()) {
            console_line(reconnected_line(*outage));
            activity.picture_back();
            frame_video->clear_notice();
            frame_processor.counter().resume_measurement(clock_());
        }
    }
    // Both clocks are read together because the worker stamps frames in steady seconds while
    // counting uses the window's clock.
    const FrameFeed::Tick tick = frame_feed.tick(video_thread.get(), is_processing, is_previewing,
                                                 steady_seconds(), clock_());
    if (tick.dropped_report) {
        const QString text = "フレーム欠落: " + QString::number(*tick.dropped_report);
        console_line(text.toStdString());
        // Kept as a suffix for the status texts of later frames until a new worker starts, so a
        // single report of 12 goes on showing.
        drops_text_ = " | " + text;
    }
    if (!tick.image.empty()) {
        const bool high_quality =
            setting_bool(config_manager->config(), "high_quality_resize") && !is_previewing;
        try {
            _show_frame_status(tick.time, tick.fps);
            _show_frame(tick, high_quality);
            // An image can come together with an error from another stage of the tick; the run of
            // failures then goes on, and its message is not printed again for each frame.
            if (!tick.error)
                processing_failures_.succeeded();
        } catch (const std::exception& e) {
            // The image is skipped and the chain goes on, but the user sees why.
            _processing_failed(exception_text(e));
        }
    }
    // Comes after the frame's own status, which would otherwise cover the red text at once.
    if (tick.error)
        _processing_failed(*tick.error);

    // Handled last, after the remaining frames have been counted. The returns in this block leave
    // the tick timer unarmed, which ends the chain.
    if (!error.empty()) {
        if (_reconnect_on_failure(error))
            return;
        _set_status("エラー: 接続失敗", "red");
        // stop_measurement() clears is_processing, so the answer is kept for the message box
        // below.
        const bool was_measuring = is_processing;
        if (was_measuring) {
            // The gains reach the history before the box waits for the user.
            stop_measurement();
        } else {
            is_previewing = false;
            video_thread->stop();
            video_thread.reset();
        }
        // Comes after stop_measurement(), whose check_camera_stop() may have put the stopped text
        // on the video area.
        frame_video->show_text("接続失敗");
        if (was_measuring)
            QMessageBox::critical(this, "接続エラー", QString::fromStdString(error));
        return;
    }
    tick_timer_.start(tick.delay_ms);
}

void MainApp::_processing_failed(const std::string& error) {
    _set_status("状態: 画像処理エラー", "red");
    if (processing_failures_.failed())
        console_line("画像処理エラー: " + error);
}

// With neither flag set the status is left alone, so a late frame does not overwrite the stopped
// text. Waiting for clear goes before the warm-up test.
void MainApp::_show_frame_status(double time, double fps_value) {
    const QString fps = fixed(fps_value, 1);
    if (is_processing) {
        const CountingFields& f = counting();
        if (f.wait_for_clear) {
            _set_status("状態: 待機中(クリア待ち)... | FPS: " + fps + drops_text_, "orange");
        } else if (time - f.warmup_start_time < WARMUP_S) {
            _set_status("状態: 準備中... | FPS: " + fps + drops_text_, "orange");
        } else {
            _set_status("状態: 測定中 | FPS: " + fps + drops_text_, "green");
        }
    } else if (is_previewing) {
        _set_status("状態: 調整中 | FPS: " + fps + drops_text_, "cyan");
    }
}

void MainApp::_show_frame(const FrameFeed::Tick& tick, bool high_quality) {
    // A 1920 x 1080 image in a 960 x 700 area gets the smaller of 0.5 and about 0.65, so it is
    // shown at 960 x 540.
    const DisplayFit fit =
        fit_to_area(tick.image.size(), frame_video->width(), frame_video->height());
    // Drawn straight into the video frame's own buffer by reference, so show_image() must come
    // after the drawing.
    QImage& buffer = frame_video->image_buffer(QSize(fit.size.width, fit.size.height));
    draw_display_image(tick.image, fit.scale, high_quality, buffer);
    frame_video->show_image();
    emit frame_shown(
        tick.frame_id,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tick.stored_at).count());
}

void MainApp::closeEvent(QCloseEvent* event) {
    // Qt must not close the window itself; on_closing() decides what happens and ends the event
    // loop.
    event->ignore();
    on_closing();
}

void MainApp::on_closing() {
    // Reached both from the close event and from the process-end handler in main(), so a second
    // request must do nothing.
    if (closing_)
        return;
    closing_ = true;
    // Stopping first commits the last gains, so the retried history save below can include them.
    // The worker is stopped only after the saves, so a slow stop does not hold them up.
    if (is_processing)
        stop_measurement();
    history_manager->retry_save();
    config_manager->retry_save();
    if (video_thread)
        video_thread->stop();
    QCoreApplication::exit(0);
}

}  // namespace velkarin
