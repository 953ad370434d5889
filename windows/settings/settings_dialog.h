#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string_view>

#include "core/settings/config_manager.h"
#include "platform/login_start.h"
#include "platform/network_addresses.h"
#include "windows/settings/phone_tab.h"
#include "windows/settings/radio_group.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QVBoxLayout;

namespace velkarin {

class RoundedFrame;
class SwitchButton;

// The settings window "設定・調整": three tabs that edit every key of the settings map. Counting
// and image values are written into the store at once (live edits); connection values only on
// save. Created once by the main window and then only shown and hidden. GUI thread only.
class SettingsDialog : public QWidget {
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const SettingsMap&)>;
    using CloseCallback = std::function<void()>;

    // Builds the window as a top-level child of `parent` (which may be null), fills it from
    // the store and leaves it hidden. `config_manager` must outlive the window; the icon is
    // taken from `icon_file` when it exists. `login_start`, when given, is the program's entry
    // in the session's start-up, shown and changed by a switch of the automation tab; it must
    // outlive the window. `phone_link`, when given, is the phone page that the phone tab shows
    // the link of; `addresses` lists the machine's addresses for that tab.
    SettingsDialog(QWidget* parent, ConfigManager& config_manager, SaveCallback on_save_callback,
                   CloseCallback on_close_callback, const QString& icon_file,
                   LoginStart* login_start = nullptr, PhoneLink* phone_link = nullptr,
                   PhoneTab::AddressList addresses = ipv4_addresses);

    // Reloads every widget from the settings map, then shows the window on top with the focus.
    // Hides QWidget::show, so call it on a SettingsDialog.
    void show();
    // Hides the window, then calls on_close_callback. Also the close button's handler.
    void hide_window();
    // The save button: builds the new map, saves it through the store and calls
    // on_save_callback with it, then hides the window unless a measurement entry did not parse:
    // the window then stays open with that entry marked.
    void save_and_hide();
    // Fills every widget from the settings map; runs no handler and changes nothing in it.
    void load_values_from_config();

    // The hint under a measurement entry, shown (with a red border around the entry) while
    // the entry's text does not parse, so that the user sees which value was not taken.
    const QLabel* entry_mark(const QLineEdit* entry) const { return entry_marks_.at(entry); }

    // Handlers of the user's actions. _live_update_measurement runs on every key release in a
    // measurement entry and on every edit by the user that no key release follows (paste, drop,
    // an input method's commit); `event` is null for the latter.
    void _toggle_conn_fields();
    void _live_update_measurement(QKeyEvent* event);
    void _update_detect_mode();
    void _update_test_mode();
    void _update_show_fps();
    void _update_dilation();
    void _update_hq_resize();
    void _live_update_interval_slider(int value);
    void _live_update_ratio_slider(int value);
    void _live_update_image_slider(int value);

    ConfigManager& config_manager;
    SaveCallback on_save_callback;
    CloseCallback on_close_callback;

    RadioGroup var_conn_mode;
    RadioGroup var_transport;
    RadioGroup var_detect_mode;

    QTabWidget* tabview = nullptr;
    QWidget* tab_conn = nullptr;
    QWidget* tab_measure = nullptr;
    QWidget* tab_image = nullptr;
    QWidget* tab_automation = nullptr;
    PhoneTab* tab_phone = nullptr;
    QPushButton* btn_save = nullptr;

    RoundedFrame* frame_tapo = nullptr;
    RoundedFrame* frame_custom = nullptr;
    QLineEdit* entry_ip = nullptr;
    QLineEdit* entry_user = nullptr;
    QLineEdit* entry_pass = nullptr;
    QLineEdit* entry_url = nullptr;
    SwitchButton* sw_auto_reconnect = nullptr;

    QLineEdit* entry_diameter = nullptr;
    QLineEdit* entry_marker_count = nullptr;
    QLineEdit* entry_sensor_size = nullptr;
    QLineEdit* entry_min_area = nullptr;
    QSlider* slider_interval = nullptr;
    QLabel* lbl_interval_val = nullptr;
    QSlider* slider_ratio = nullptr;
    QLabel* lbl_ratio_val = nullptr;

    QSlider* slider_thresh = nullptr;
    QLabel* lbl_thresh_val = nullptr;
    SwitchButton* sw_test_mode = nullptr;
    SwitchButton* sw_show_fps = nullptr;
    SwitchButton* sw_dilation = nullptr;
    SwitchButton* sw_hq_resize = nullptr;

    SwitchButton* sw_start_on_launch = nullptr;
    SwitchButton* sw_schedule = nullptr;
    QLineEdit* entry_schedule_start = nullptr;
    QLineEdit* entry_schedule_end = nullptr;
    // Why the schedule's times were not taken; hidden while both are valid.
    QLabel* lbl_schedule_mark = nullptr;
    SwitchButton* sw_keep_in_tray = nullptr;
    // The entry in the session's start-up, read when the window opens and written at the save
    // when the switch was flipped; the line under it tells of another copy's entry or of a
    // failure. Hidden without a LoginStart.
    SwitchButton* sw_login_start = nullptr;
    QLabel* lbl_login_note = nullptr;
    QLineEdit* entry_alert_no_picture = nullptr;
    QLineEdit* entry_alert_no_turn = nullptr;
    SwitchButton* sw_alert_summary = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _setup_ui();
    void _build_conn_tab();
    void _build_measure_tab();
    void _build_image_tab();
    void _build_automation_tab();

    // A measurement entry with the hint under it, hidden until the entry is marked.
    QLineEdit* _add_measurement_entry(QVBoxLayout* column, const QString& label, int label_above,
                                      int label_below);
    // Marks every measurement entry whose text does not parse and clears the marks of the
    // others. True when no entry is marked.
    bool _mark_measurement_entries();
    // An entry of a whole number of the automation tab with its hint (`hint`) under it.
    QLineEdit* _add_automation_entry(QVBoxLayout* column, const QString& label,
                                     const QString& hint);
    // Marks the automation tab's entries that would not be taken: the schedule's times (not
    // "HH:MM", or equal) and the alerts' waits (not a whole number in range). True when none
    // is marked.
    bool _mark_automation_entries();

    // The settings map's value for `key` as the program uses it (the key's default when the
    // stored value is unusable).
    SettingsMap stored(std::string_view key) const;
    // Fills the entry with the text form of the key's value.
    void load_entry(QLineEdit* entry, std::string_view key);
    // Sets the slider to the key's value (held within the slider's range) and writes the value
    // itself into the value label.
    void load_slider(QSlider* slider, QLabel* label, const char* unit, std::string_view key);

    // Shows the entry in the session's start-up on the switch and its line.
    void _load_login_start();
    // Adds or removes the entry when the switch no longer shows it; false on a failure, which
    // the line under the switch then shows.
    bool _save_login_start();

    std::map<const QLineEdit*, QLabel*> entry_marks_;
    LoginStart* login_start_ = nullptr;
    PhoneLink* phone_link_ = nullptr;
    PhoneTab::AddressList addresses_;
};

}  // namespace velkarin
