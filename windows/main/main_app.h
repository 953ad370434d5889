#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/notifier.h"
#include "core/settings/config_manager.h"
#include "core/web/phone_page.h"
#include "core/wheel/wheel.h"
#include "platform/app_paths.h"
#include "platform/sleep_inhibitor.h"
#include "windows/history/history_window.h"
#include "windows/settings/settings_dialog.h"

class QCloseEvent;
class QFrame;
class QLabel;
class QMessageBox;
class QPushButton;
class QSystemTrayIcon;
class QVBoxLayout;

namespace velkarin {

class TrayIcon;
class VideoFrame;

// Makes the window's wheel; tests pass one that watches its frames.
using WheelFactory = std::function<std::unique_ptr<Wheel>(
    const WheelFiles& files, WheelSettings settings, WheelParts parts)>;

// The desktop's services that the window uses besides its widgets; parts left empty are the
// platform's own. Tests pass their own.
struct DesktopParts {
    // Makes the notifier of alerts; given the tray icon, null without a tray.
    std::function<std::unique_ptr<Notifier>(QSystemTrayIcon* tray)> make_notifier;
    std::unique_ptr<SleepInhibitor> sleep_inhibitor;
    // The program's entry in the session's start-up, for the settings window.
    std::unique_ptr<LoginStart> login_start;
    // Where the phone page's token is kept.
    std::unique_ptr<CredentialStore> token_store;
};

// The main window: the settings store, one wheel, the settings and history windows, and the
// widgets that show the wheel's snapshots and turn its events into boxes. main() holds the
// single-instance guard before it builds one. Every member runs on the GUI thread.
class MainApp : public QMainWindow, private WheelObserver {
    Q_OBJECT
public:
    // Loads the settings, then builds the wheel on the history and activity files (which
    // recovers the gains a run that did not end normally left) and the widgets. `credentials`
    // must outlive the window. Parts left empty in `parts` are the program's own: the capture
    // worker is VideoThread, the timers are Qt's. The computer is kept awake while a
    // measurement runs, and the wheel's alerts go to the notifier. Without `parts.wake`, the
    // capture workers wake the wheel's display loop through an event to this window.
    MainApp(const AppFiles& files, CredentialStore& credentials, WheelParts parts = {},
            const WheelFactory& make_wheel = {}, DesktopParts desktop = {});
    ~MainApp() override;

    Wheel& wheel() { return *wheel_; }

    // The side panel's buttons.
    void toggle_measurement();
    void reset_stats();
    void open_settings();
    void open_history();

    // The window is up (main() calls it once after showing it): a measurement starts when the
    // settings ask for one at launch, as a start by the program.
    void on_launched();

    // Ordered shutdown (closing the window without the tray, the tray's "終了", the end of the
    // process); ends the event loop with status 0.
    void on_closing();

    // Whether on_closing() has run. main() asks before it enters the event loop: an exit asked
    // for before the loop runs (a close taken by a nested loop at start-up) is otherwise lost.
    bool closing() const { return closing_; }

    // The tray icon; null where the desktop had no tray when the window was built.
    TrayIcon* tray() const { return tray_; }

    // Shows the window, hidden or minimised, above the others and with the focus, as a later
    // copy of the program asks; a maximised or full-screen window stays so.
    void bring_to_front();

    std::unique_ptr<ConfigManager> config_manager;
    QPointer<SettingsDialog> settings_dialog;
    QPointer<HistoryWindow> history_window;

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
    QLabel* lbl_status = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_start = nullptr;

signals:
    // A frame's image has been set on the video label, `arrival_to_label_s` seconds after the
    // frame reached the capture worker.
    void frame_shown(long long frame_id, double arrival_to_label_s);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Shown, hidden, minimised or restored: the wheel learns whether anybody looks.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _setup_ui();
    // The tray icon and its menu's wiring, where the desktop has a tray.
    void _setup_tray();
    QLabel* _create_stat_card(QVBoxLayout& panel, const QString& title,
                              const QString& initial_value);
    // A smaller line under the value of the card that holds `value_label`; returns it.
    QLabel* _add_card_note(QLabel& value_label, const QString& text);
    void _on_settings_closed();
    // A capture worker's wake, on its thread: one event at a time is posted to run the wheel's
    // loop on the GUI thread; wakes while it waits join it.
    void _wake_loop();
    // Tells the wheel whether the window is on screen, neither hidden nor minimised.
    void _screen_watched_changed();
    // The phone page as the saved settings say, among the machine's addresses now.
    void _apply_phone_settings();

    // The wheel's events (WheelObserver).
    void show_frame(const cv::Mat& image, bool high_quality, long long frame_id,
                    std::chrono::steady_clock::time_point stored_at) override;
    void snapshot_changed(const WheelSnapshot& snapshot) override;
    void save_failed(const std::string& shown_name, const std::string& error) override;
    void connection_failed(const std::string& error, bool was_measuring) override;
    void camera_missing() override;
    void checkpointed() override;
    void alert(const std::string& text) override;

    QString icon_file_;
    std::filesystem::path activity_file_;
    // A wake's event is posted and has not run yet. Outlives the wheel, whose workers set it.
    std::atomic<bool> wake_posted_{false};
    std::unique_ptr<Wheel> wheel_;
    std::unique_ptr<CredentialStore> token_store_;
    std::unique_ptr<PhonePage> phone_;  // watches the wheel
    bool closing_ = false;
    QPointer<QMessageBox> save_error_box_;
    TrayIcon* tray_ = nullptr;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<SleepInhibitor> sleep_inhibitor_;
    std::unique_ptr<LoginStart> login_start_;
    // What the widgets show now, so that a snapshot changes only what differs.
    std::optional<bool> shown_measuring_;
    std::optional<StatusLine> shown_status_;
};

}  // namespace velkarin
