/*
 * Connects a Wheel, which does the measuring, to the window: buttons and tray entries call into
 * the wheel, and the wheel answers through the observer methods, which update labels, pictures and
 * message boxes. Settings go from the store through its change listener to the wheel and, once a
 * change is marked saved, to the phone page. The default wake-up is posted to the window's event
 * loop, so the wheel's step runs on the window's thread. The constructor makes store, wheel, phone
 * page, widgets, tray and notifier in that order, because several of them take earlier ones.
 */
#include "windows/main/main_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <chrono>
#include <opencv2/core/utility.hpp>

#include "core/capture/video_thread.h"
#include "core/common/console.h"
#include "core/common/number_format.h"
#include "core/common/text_file.h"
#include "core/settings/camera_source.h"
#include "core/wheel/wheel_settings.h"
#include "platform/desktop_notifier.h"
#include "platform/keychain_store.h"
#include "platform/network_addresses.h"
#include "windows/look/look_and_feel.h"
#include "windows/look/packing.h"
#include "windows/main/frame_display.h"
#include "windows/main/qt_timer.h"
#include "windows/main/tray_icon.h"
#include "windows/main/video_frame.h"

namespace velkarin {

namespace {

QString fixed(double value, int decimals) {
    return QString::fromStdString(format_fixed(value, decimals));
}

// The wheel's settings from the store's values in force now.
WheelSettings wheel_settings_from(const ConfigManager& store) {
    const SettingsValues& values = store.values();
    // Filled by position: a value added or moved here has to match the order WheelSettings
    // expects.
    return {
        frame_settings_from(values), camera_source(store.config()), values.rtsp_transport,
        values.auto_reconnect,       values.high_quality_resize,    schedule_settings_from(values),
        alert_settings_from(values), values.start_on_launch,        values.keep_in_tray};
}

}  // namespace

MainApp::MainApp(const AppFiles& files, CredentialStore& credentials, WheelParts parts,
                 const WheelFactory& make_wheel, DesktopParts desktop)
    : icon_file_(files.icon_file),
      activity_file_(files.activity_file),
      sleep_inhibitor_(desktop.sleep_inhibitor ? std::move(desktop.sleep_inhibitor)
                                               : make_sleep_inhibitor()),
      login_start_(
          desktop.login_start
              ? std::move(desktop.login_start)
              : std::make_unique<LoginStart>(
                    std::filesystem::path(QCoreApplication::applicationFilePath().toStdU16String()),
                    default_autostart_dir())) {
    // The images this window works on per frame are small (the sensor region) or are scaled
    // once: OpenCV's worker threads cost more CPU in waking and spinning than they save, and
    // the decoder's threads have the other cores.
    cv::setNumThreads(1);
    setWindowTitle(APP_NAME);
    resize(1000, 700);
    // Comes before _setup_tray, which takes the tray's icon from windowIcon().
    set_window_icon(*this, files.icon_file);
    config_manager = std::make_unique<ConfigManager>(files.config_file, credentials, parts.ops);
    // The listener uses wheel_, which is made further down, so nothing may save through the store
    // before then. The key is the full path and the name just the file name; both are copied into
    // the listener, since `files` is a reference to the caller's object.
    config_manager->set_save_listener(
        [this, key = path_text(files.config_file), name = path_text(files.config_file.filename())](
            bool saved, const std::string& error) {
            wheel_->save_result(key, name, saved, error);
        });
    // Parts the caller left empty get their defaults here, before `parts` is moved into the wheel.
    // The store above has already taken parts.ops for the same reason.
    if (!parts.make_worker)
        parts.make_worker = make_video_thread;
    if (!parts.make_timer)
        parts.make_timer = qt_timers();
    if (!parts.wake)
        parts.wake = [this] { _wake_loop(); };
    const WheelFiles wheel_files{files.history_file, files.activity_file};
    WheelSettings settings = wheel_settings_from(*config_manager);
    wheel_ = make_wheel
                 ? make_wheel(wheel_files, std::move(settings), std::move(parts))
                 : std::make_unique<Wheel>(wheel_files, std::move(settings), std::move(parts));
    token_store_ = desktop.token_store
                       ? std::move(desktop.token_store)
                       : std::make_unique<KeychainCredentialStore>("Velkarin", "web_token");
    // Takes references to the wheel and the token store, so both have to exist by now.
    phone_ = std::make_unique<PhonePage>(*wheel_, *token_store_, files.activity_file);
    _apply_phone_settings();
    // A change reaches the wheel whether or not it is marked saved, and even when writing the file
    // failed. The phone page is set up again just for changes marked saved, and the console line
    // needs a save that also succeeded.
    config_manager->set_change_listener([this](const SettingsChange& change) {
        if (change.saved && config_manager->last_save_succeeded())
            console_line("設定保存完了");
        wheel_->settings_changed(wheel_settings_from(*config_manager), change.saved);
        if (change.saved)
            _apply_phone_settings();
    });
    _setup_ui();
    _setup_tray();
    // Null where there is no system tray; either notifier factory is then called with a null
    // pointer.
    QSystemTrayIcon* tray_icon = tray_ ? &tray_->system_icon() : nullptr;
    notifier_ =
        desktop.make_notifier ? desktop.make_notifier(tray_icon) : make_desktop_notifier(tray_icon);
    // Registered after the widgets exist, because the observer methods write to them. The direct
    // call that follows fills them with the present state without waiting for a change.
    wheel_->add_observer(*this);
    snapshot_changed(*wheel_->snapshot());
}

// The destructor's body runs before the members are destroyed, so the wheel is still there to be
// told and cannot call back into a window being torn down.
MainApp::~MainApp() {
    wheel_->remove_observer(*this);
}

void MainApp::_setup_ui() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Spare width is shared 3 to 1: of 1000 pixels about 750 go to the video and 250 to the panel,
    // as far as the widgets' minimum sizes allow.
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
    // The wheel learns the size of the video area from here, at each resize the frame reports.
    connect(frame_video, &VideoFrame::resized, this, [this](QSize size) {
        wheel_->set_display_area(cv::Size(size.width(), size.height()));
    });
    connect(frame_video, &VideoFrame::picture_memory_changed, this,
            [this] { wheel_->set_display_memory(frame_video->picture_memory()); });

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

    // Takes up the spare height, which keeps the cards at the top and the buttons and status line
    // at the bottom.
    panel->addStretch(1);

    // Packed from the bottom in the order status line, reset, start: shown upside down.
    btn_start = new QPushButton("測定開始", frame_side);
    connect(btn_start, &QPushButton::clicked, this, &MainApp::toggle_measurement);
    pack(panel, btn_start, 10, 10, Placing::FullWidth, 20);

    btn_reset = new QPushButton("リセット", frame_side);
    set_button_color(*btn_reset, named_color("firebrick"));
    connect(btn_reset, &QPushButton::clicked, this, &MainApp::reset_stats);
    pack(panel, btn_reset, 10, 10, Placing::FullWidth, 20);

    lbl_status = new QLabel(frame_side);
    lbl_status->setAlignment(Qt::AlignCenter);
    // A long status (the wait for a reconnection) breaks into two lines instead of running
    // past the panel's edge.
    lbl_status->setWordWrap(true);
    pack(panel, lbl_status, 5, 5, Placing::FullWidth, 0);
}

// Without a system tray tray_ stays unset. The constructor, snapshot_changed and closeEvent test
// it before use, and closing the window then ends the program instead of hiding it.
void MainApp::_setup_tray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_ = new TrayIcon(windowIcon(), this);
    connect(tray_, &TrayIcon::show_window_requested, this, &MainApp::bring_to_front);
    connect(tray_, &TrayIcon::toggle_measurement_requested, this, &MainApp::toggle_measurement);
    connect(tray_, &TrayIcon::history_requested, this, &MainApp::open_history);
    // Goes straight to on_closing, past closeEvent, which might hide the window instead of
    // quitting.
    connect(tray_, &TrayIcon::quit_requested, this, &MainApp::on_closing);
}

// Returns the value label, which snapshot_changed rewrites later; the title is set once and not
// kept.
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

// Finds the card through the label's parent, so `value_label` has to come from _create_stat_card:
// the parent needs a layout to add to. The note lands below whatever the card already holds.
QLabel* MainApp::_add_card_note(QLabel& value_label, const QString& text) {
    QWidget* card = value_label.parentWidget();
    auto* note = new QLabel(text, card);
    note->setFont(ui_font(12));
    note->setAlignment(Qt::AlignCenter);
    card->layout()->addWidget(note);
    return note;
}

void MainApp::snapshot_changed(const WheelSnapshot& s) {
    // Button colour and sleep inhibitor change when measuring starts or stops, not at each
    // snapshot, so hold() and release() take turns.
    if (shown_measuring_ != s.measuring) {
        shown_measuring_ = s.measuring;
        btn_start->setText(s.measuring ? "測定停止" : "測定開始");
        if (s.measuring) {
            set_button_color(*btn_start, named_color("orange"));
            sleep_inhibitor_->hold();
        } else {
            btn_start->setStyleSheet(QString());  // back to the theme's button colour
            sleep_inhibitor_->release();
        }
    }
    lbl_rotations->setText(fixed(s.total_rotations, 1) + " 回");
    lbl_distance->setText(fixed(s.total_distance_m, 2) + " m");
    lbl_sensor->setText(QString::number(s.sensor_count) + " 回");
    lbl_speed->setText(fixed(s.speed_kmh, 1) + " km/h");
    lbl_speed_best->setText("最高 " + fixed(s.best_kmh, 1) + " km/h");
    // The status is compared as a whole, so a new colour with the same text is shown too.
    if (shown_status_ != s.status) {
        shown_status_ = s.status;
        lbl_status->setText(QString::fromStdString(s.status.text));
        set_text_color(*lbl_status, named_color(s.status.colour.c_str()));
    }
    const QString screen_text = QString::fromStdString(s.screen_text);
    // An empty screen text leaves the video area as it is, picture included. An empty notice below
    // is different: it is passed on when another one is showing, which replaces that one.
    if (!screen_text.isEmpty() && label_video->text() != screen_text)
        frame_video->show_text(screen_text);
    const QString notice = QString::fromStdString(s.notice);
    if (frame_video->notice() != notice)
        frame_video->show_notice(notice);
    if (tray_)
        tray_->show_snapshot(s);
}

// Fits the image to the video area as it is now, shows it, then reports the frame's age in
// seconds: one stored 40 ms earlier gives 0.04. The steady clock keeps that figure right when the
// system time is changed.
void MainApp::show_frame(const cv::Mat& image, bool high_quality, long long frame_id,
                         std::chrono::steady_clock::time_point stored_at) {
    const DisplayFit fit = fit_to_area(image.size(), frame_video->width(), frame_video->height());
    frame_video->show_picture(
        display_picture(image, QSize(fit.size.width, fit.size.height), fit.scale, high_quality));
    emit frame_shown(
        frame_id,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stored_at).count());
}

// While a box is open, further failures add no second one, so repeated retries do not pile up
// windows.
void MainApp::save_failed(const std::string& shown_name, const std::string& error) {
    if (save_error_box_)
        return;
    // Not modal: counting goes on while it is open.
    auto* box = new QMessageBox(QMessageBox::Warning, "保存エラー",
                                QString::fromStdString(shown_name) +
                                    " に保存できませんでした: " + QString::fromStdString(error) +
                                    "\n記録は保持され、保存できるまで再試行します。",
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    save_error_box_ = box;
}

// A failure outside a measurement opens no box. This one is modal: the call returns when the user
// dismisses it, though events are still handled meanwhile.
void MainApp::connection_failed(const std::string& error, bool was_measuring) {
    if (was_measuring)
        QMessageBox::critical(this, "接続エラー", QString::fromStdString(error));
}

void MainApp::camera_missing() {
    QMessageBox::warning(this, "エラー", "TapoカメラのIPアドレスが設定されていません。");
}

// Gives a settings save that failed earlier another try at each checkpoint the wheel reports.
void MainApp::checkpointed() {
    config_manager->retry_save();
}

void MainApp::alert(const std::string& text) {
    notifier_->notify(text);
}

// Changes nothing on screen by itself; the button's text and colour follow in snapshot_changed.
void MainApp::toggle_measurement() {
    wheel_->toggle();
}

void MainApp::reset_stats() {
    wheel_->reset();
}

// Tells the wheel that the preview is on before the dialog appears; the callback given to the
// dialog, _on_settings_closed, tells it when the preview ends. The dialog is made at the first use
// and shown again while settings_dialog is set.
void MainApp::open_settings() {
    wheel_->preview_shown();
    if (!settings_dialog) {
        settings_dialog = new SettingsDialog(
            this, *config_manager, {}, [this] { _on_settings_closed(); }, icon_file_,
            login_start_.get(), phone_.get());
    }
    settings_dialog->show();
}

void MainApp::_on_settings_closed() {
    wheel_->preview_hidden();
}

void MainApp::open_history() {
    if (history_window) {
        history_window->raise();
        history_window->activateWindow();
        history_window->setFocus();
        return;
    }
    // The callback clears the pointer, so the next request makes a new window instead of raising
    // one that is gone.
    history_window =
        new HistoryWindow(this, wheel_->history(), [this] { history_window = nullptr; }, icon_file_,
                          {activity_file_});
}

void MainApp::closeEvent(QCloseEvent* event) {
    // Ignored in both cases: the window is either hidden here or goes away when on_closing ends
    // the event loop, so Qt must not close it by itself.
    event->ignore();
    // With a tray to come back from, the window may go while the measurement goes on.
    if (wheel_->goes_on_without_window() && tray_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        return;
    }
    on_closing();
}

// Merges wake-ups: the first sets the flag and posts an event, and those that follow before it
// runs return at once, so three quick calls cost one step. The exchange tests and sets in one
// operation, so two threads cannot both post. The queued call runs woken() on the window's thread.
void MainApp::_wake_loop() {
    if (wake_posted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first: a frame stored during the step posts the next event.
            wake_posted_ = false;
            wheel_->woken();
        },
        Qt::QueuedConnection);
}

void MainApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    _screen_watched_changed();
}

void MainApp::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    _screen_watched_changed();
}

void MainApp::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        _screen_watched_changed();
}

// Both tests are needed, since Qt still counts a minimised window as visible. The show, hide and
// state-change handlers all come here, so the wheel hears of either kind of change.
void MainApp::_screen_watched_changed() {
    wheel_->set_screen_watched(isVisible() && !isMinimized());
}

// Runs at start-up and after changes marked saved; the machine's addresses are read anew each
// time.
void MainApp::_apply_phone_settings() {
    const SettingsValues& values = config_manager->values();
    phone_->apply(values.web_enabled, values.web_address, values.web_port, ipv4_addresses());
}

void MainApp::on_launched() {
    wheel_->launched();
}

void MainApp::bring_to_front() {
    // Clears just the minimised bit and keeps the others, so a window that was maximised before it
    // was minimised comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// Reached from closeEvent and from the tray, perhaps more than once, so the flag lets the shutdown
// run a single time. The wheel stops first, then unsaved settings get a last try, and then the
// event loop is told to end with code 0.
void MainApp::on_closing() {
    if (closing_)
        return;
    closing_ = true;
    wheel_->shut_down();
    config_manager->retry_save();
    QCoreApplication::exit(0);
}

}  // namespace velkarin
