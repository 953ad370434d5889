/*
 * Builds the settings window's tabs and moves values between their widgets and the ConfigManager.
 * Loading fills the widgets from the stored configuration without setting off the handlers that
 * write back. After that, edits in the measurement and image tabs go to the manager at once, while
 * the connection and automation values wait for the save button. Saving lays the widgets' values
 * over a copy of the current configuration, passes it to the manager and the save callback, and
 * hides the window only if the checked entries and the login entry were taken.
 */
#include "windows/settings/settings_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>

#include "core/automation/time_of_day.h"
#include "core/common/json_writer.h"
#include "core/settings/number_parse.h"
#include "core/settings/settings_schema.h"
#include "windows/look/look_and_feel.h"
#include "windows/look/packing.h"
#include "windows/look/rounded_frame.h"
#include "windows/look/switch_button.h"

namespace velkarin {

namespace {

// Ties a settings key to its widget through a pointer to member, so the tables below can be
// constants and one loop can read, store or mark the entries.
struct MeasurementEntry {
    const char* key;
    QLineEdit* SettingsDialog::*entry;
};

// Live edits read the sensor size first, so an unusable one blocks the other three.
constexpr std::array<MeasurementEntry, 4> LIVE_ORDER = {{
    {"sensor_size_px", &SettingsDialog::entry_sensor_size},
    {"wheel_diameter_cm", &SettingsDialog::entry_diameter},
    {"marker_count", &SettingsDialog::entry_marker_count},
    {"min_blob_area", &SettingsDialog::entry_min_area},
}};

// The order decides what is kept when an entry is unusable: with a bad marker count the diameter
// is still stored, but the sensor size and the minimum area are not. The marking loop also uses
// this table, but it visits all four entries, so the order has no effect there.
constexpr std::array<MeasurementEntry, 4> SAVE_ORDER = {{
    {"wheel_diameter_cm", &SettingsDialog::entry_diameter},
    {"marker_count", &SettingsDialog::entry_marker_count},
    {"sensor_size_px", &SettingsDialog::entry_sensor_size},
    {"min_blob_area", &SettingsDialog::entry_min_area},
}};

// Parses the measurement entries in `order` and hands each value to `store`, stopping silently
// at the first entry that does not parse.
template <typename Store>
void parse_measurement_entries(const SettingsDialog& dialog,
                               const std::array<MeasurementEntry, 4>& order, Store store) {
    // With "abc" as the sensor size, LIVE_ORDER stores nothing, while SAVE_ORDER has already
    // stored the diameter and the marker count when it stops.
    for (const MeasurementEntry& m : order) {
        const std::optional<SettingsMap> value =
            parse_setting_entry(m.key, (dialog.*m.entry)->text().toStdString());
        if (!value)
            return;
        store(m.key, *value);
    }
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(12, true));
    return label;
}

// A slider over the key's slider range, in whole steps.
QSlider* make_slider(std::string_view key, QWidget* parent) {
    // The key must have a slider range in its spec. QSlider holds integers, so the casts would
    // drop any fraction of a bound.
    const NumberRange range = setting_spec(key).slider.value();
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(static_cast<int>(range.min), static_cast<int>(range.max));
    slider->setSingleStep(1);
    return slider;
}

// With a unit, 5 becomes "値: 5 ms"; with a null unit, 120 becomes "値: 120".
QString value_label_text(const QString& n, const char* unit) {
    QString text = "値: " + n;
    if (unit != nullptr)
        text += QString(" ") + unit;
    return text;
}

// The text form of a usable value: texts as they stand, integers in decimal digits, decimals
// in the shortest form that reads back the same, with a point or an exponent.
QString entry_text(const SettingsMap& value) {
    // Texts must leave before dump(), which would put them in quotation marks.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_float())
        return QString::fromStdString(format_json_double(value.get<double>()));
    return QString::fromStdString(value.dump());
}

// The automation tab's entries of whole numbers, with the keys they are saved under.
struct AutomationEntry {
    const char* key;
    QLineEdit* SettingsDialog::*entry;
};
// Marking and saving both walk this table. An entry added here must also be made with
// _add_automation_entry, because marking looks up its label with at(), and must be loaded in
// load_values_from_config.
constexpr std::array<AutomationEntry, 2> AUTOMATION_ENTRIES = {{
    {"alert_no_picture_min", &SettingsDialog::entry_alert_no_picture},
    {"alert_no_turn_h", &SettingsDialog::entry_alert_no_turn},
}};

// The type is tested first, so a value that is not a text compares as unequal instead of failing
// in get.
bool is_text(const SettingsMap& value, const char* text) {
    return value.is_string() && value.get<std::string>() == text;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, ConfigManager& config_manager_,
                               SaveCallback on_save_callback_, CloseCallback on_close_callback_,
                               const QString& icon_file, LoginStart* login_start,
                               PhoneLink* phone_link, PhoneTab::AddressList addresses)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      config_manager(config_manager_),
      on_save_callback(std::move(on_save_callback_)),
      on_close_callback(std::move(on_close_callback_)),
      var_conn_mode(this, [this] { _toggle_conn_fields(); }),
      var_transport(this),
      var_detect_mode(this, [this] { _update_detect_mode(); }),
      login_start_(login_start),
      phone_link_(phone_link),
      addresses_(std::move(addresses)) {
    setWindowTitle("設定・調整");
    resize(450, 750);
    set_window_icon(*this, icon_file);
    // The widgets must exist before the load, which fills them through plain pointers. The radio
    // groups' handlers can already be set in the initializer list, because they run only on a
    // user's click.
    _setup_ui();
    load_values_from_config();
}

void SettingsDialog::_setup_ui() {
    auto* root = column_layout(this);
    tabview = new QTabWidget(this);
    auto* tab_row = new QHBoxLayout;
    tab_row->setContentsMargins(20, 20, 20, 20);
    tab_row->addWidget(tabview);
    root->addLayout(tab_row, 1);

    // The pages are made without a parent; addTab hands them over to the tab widget, which then
    // owns them. The _build functions come after this, because they use the pages as parents for
    // their own widgets.
    tab_conn = new QWidget;
    tab_measure = new QWidget;
    tab_image = new QWidget;
    tab_automation = new QWidget;
    tabview->addTab(tab_conn, "接続設定");
    tabview->addTab(tab_measure, "計測設定");
    tabview->addTab(tab_image, "画像処理");
    tabview->addTab(tab_automation, "自動化");
    tab_phone = new PhoneTab(phone_link_, addresses_);
    tabview->addTab(tab_phone, "スマホ表示");
    _build_conn_tab();
    _build_measure_tab();
    _build_image_tab();
    _build_automation_tab();

    btn_save = new QPushButton("設定を保存して閉じる", this);
    QObject::connect(btn_save, &QPushButton::clicked, this, [this] { save_and_hide(); });
    pack(root, btn_save, 10, 10);
}

void SettingsDialog::_build_conn_tab() {
    auto* column = column_layout(tab_conn);
    pack(column, new QLabel("カメラの種類を選択:", tab_conn), 5, 2);

    auto radio_row = [this](RadioGroup& group,
                            std::initializer_list<std::pair<QString, std::string>> buttons) {
        auto* row = new QWidget(tab_conn);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 0, 10, 0);
        layout->setSpacing(20);
        for (const auto& [label, value] : buttons)
            layout->addWidget(group.add_button(label, value, row));
        return row;
    };
    // The second text of each pair is what reaches the configuration, not the label: choosing
    // "その他" stores "custom".
    pack(column, radio_row(var_conn_mode, {{"Tapoカメラ", "tapo"}, {"その他", "custom"}}), 5, 5);
    pack(column, new QLabel("通信モード (再接続後に反映):", tab_conn), 10, 2);
    pack(column, radio_row(var_transport, {{"TCP (安定・推奨)", "tcp"}, {"UDP (低遅延)", "udp"}}),
         5, 5);

    const QColor frame_colour(theme::INNER_FRAME);
    auto labelled_entry = [](QVBoxLayout* frame_column, QWidget* frame, const QString& label) {
        pack(frame_column, new QLabel(label, frame), 0, 0, Placing::Left, 5);
        auto* entry = new QLineEdit(frame);
        pack(frame_column, entry, 0, 5, Placing::FullWidth, 5);
        return entry;
    };

    // Both frames are built whatever the mode is. _toggle_conn_fields picks the visible one, so
    // text typed into the hidden frame survives a change of mode and is saved too.
    frame_tapo = new RoundedFrame(frame_colour, theme::CORNER_RADIUS, tab_conn);
    auto* tapo = column_layout(frame_tapo);
    pack(tapo, heading("Tapoカメラ 設定", frame_tapo), 5, 5);
    entry_ip = labelled_entry(tapo, frame_tapo, "IPアドレス:");
    entry_user = labelled_entry(tapo, frame_tapo, "ユーザー名:");
    entry_pass = labelled_entry(tapo, frame_tapo, "パスワード:");
    mask_entry(*entry_pass);

    frame_custom = new RoundedFrame(frame_colour, theme::CORNER_RADIUS, tab_conn);
    auto* custom = column_layout(frame_custom);
    pack(custom, heading("その他のカメラ 設定", frame_custom), 5, 5);
    entry_url = labelled_entry(custom, frame_custom, "RTSP URL または デバイスID:");
    entry_url->setPlaceholderText("rtsp://... または 0");
    auto* hint = new QLabel("※USBカメラは '0'", frame_custom);
    hint->setFont(ui_font(10));
    QPalette hint_palette = hint->palette();
    hint_palette.setColor(QPalette::WindowText, named_color("gray"));
    hint->setPalette(hint_palette);
    pack(custom, hint, 0, 5, Placing::Left, 5);

    // Both frames share one slot at the end of the tab, full width with 10-pixel margins; only
    // one of them is ever shown, and a hidden one takes no room.
    auto* slot = new QVBoxLayout;
    slot->setContentsMargins(10, 10, 10, 10);
    slot->setSpacing(0);
    slot->addWidget(frame_tapo);
    slot->addWidget(frame_custom);
    column->addLayout(slot);

    // Saved with the connection values; no live effect.
    sw_auto_reconnect = new SwitchButton("切断時に自動で再接続する", tab_conn);
    pack(column, sw_auto_reconnect, 10, 5, Placing::Left, 10);

    column->addStretch(1);
}

QLineEdit* SettingsDialog::_add_measurement_entry(QVBoxLayout* column, const QString& label,
                                                  int label_above, int label_below) {
    pack(column, new QLabel(label, tab_measure), label_above, label_below);
    auto* entry = new QLineEdit(tab_measure);
    // Key releases go through eventFilter, which runs the same update as textEdited below. The
    // setText calls of a load cause neither, so loading does not write entries back.
    entry->installEventFilter(this);
    // Paste, drop and an input method's commit change the text without a key release.
    QObject::connect(entry, &QLineEdit::textEdited, this,
                     [this] { _live_update_measurement(nullptr); });
    pack(column, entry, 5, 5);
    auto* mark = new QLabel("数値を入力してください", tab_measure);
    set_text_color(*mark, named_color("red"));
    mark->hide();
    pack(column, mark, 0, 5);
    // _mark_measurement_entries finds the label here with at(), which throws for an entry that was
    // never registered.
    entry_marks_[entry] = mark;
    return entry;
}

void SettingsDialog::_build_measure_tab() {
    auto* column = column_layout(tab_measure);
    entry_diameter = _add_measurement_entry(column, "滑車直径 (cm):", 10, 2);
    entry_marker_count = _add_measurement_entry(column, "マーカー(テープ)の数:", 10, 2);
    entry_sensor_size = _add_measurement_entry(column, "センサー検知領域サイズ (px):", 10, 2);

    pack(column, new QLabel("再検知までの間隔 (ms):", tab_measure), 15, 5);
    slider_interval = make_slider("min_interval_ms", tab_measure);
    pack(column, slider_interval, 2, 2, Placing::FullWidth, 20);
    lbl_interval_val = new QLabel(tab_measure);
    pack(column, lbl_interval_val, 0, 0);

    entry_min_area = _add_measurement_entry(column, "検知する最小面積 (px):", 10, 5);

    pack(column, new QLabel("検知に必要な面積比率 (%):", tab_measure), 10, 5);
    slider_ratio = make_slider("min_area_ratio", tab_measure);
    pack(column, slider_ratio, 2, 2, Placing::FullWidth, 20);
    lbl_ratio_val = new QLabel(tab_measure);
    pack(column, lbl_ratio_val, 0, 0);

    column->addStretch(1);

    // Connected only after make_slider has set the ranges. A new slider stands at 0, and a range
    // starting above 0 moves it and emits valueChanged, which would write that minimum into the
    // configuration before the stored value is loaded.
    QObject::connect(slider_interval, &QSlider::valueChanged, this,
                     [this](int value) { _live_update_interval_slider(value); });
    QObject::connect(slider_ratio, &QSlider::valueChanged, this,
                     [this](int value) { _live_update_ratio_slider(value); });
}

void SettingsDialog::_build_image_tab() {
    auto* column = column_layout(tab_image);
    pack(column, new QLabel("検出モード:", tab_image), 10, 5);
    pack(column, var_detect_mode.add_button("反射シール (白検知)", "reflective", tab_image), 2, 2);
    pack(column, var_detect_mode.add_button("黒テープ (黒検知)", "black_tape", tab_image), 2, 2);

    pack(column, new QLabel("閾値 (Threshold 0-255):", tab_image), 10, 2);
    slider_thresh = make_slider("threshold", tab_image);
    pack(column, slider_thresh, 2, 2, Placing::FullWidth, 20);
    lbl_thresh_val = new QLabel(tab_image);
    pack(column, lbl_thresh_val, 0, 0);

    pack(column, new QLabel("オプション:", tab_image), 10, 5);
    // Takes the handler as a pointer to member, so one connection serves all four switches. Each
    // handler reads its own switch when it runs, so nothing about the state is passed along.
    auto add_switch = [this, column](const QString& text, void (SettingsDialog::*handler)()) {
        auto* sw = new SwitchButton(text, tab_image);
        pack(column, sw, 5, 5);
        // clicked comes from the user's flips only, never from setChecked.
        QObject::connect(sw, &SwitchButton::clicked, this, [this, handler] { (this->*handler)(); });
        return sw;
    };
    sw_test_mode = add_switch("テスト表示 (二値化画像)", &SettingsDialog::_update_test_mode);
    sw_show_fps = add_switch("FPSを画面に表示", &SettingsDialog::_update_show_fps);
    sw_dilation = add_switch("高速移動補正 (膨張)", &SettingsDialog::_update_dilation);
    sw_hq_resize = add_switch("高画質リサイズ (重い)", &SettingsDialog::_update_hq_resize);

    column->addStretch(1);

    // As in the measurement tab, the connection comes after the range is set, so building the tab
    // writes no threshold.
    QObject::connect(slider_thresh, &QSlider::valueChanged, this,
                     [this](int value) { _live_update_image_slider(value); });
}

QLineEdit* SettingsDialog::_add_automation_entry(QVBoxLayout* column, const QString& label,
                                                 const QString& hint) {
    auto* title = new QLabel(label, tab_automation);
    title->setWordWrap(true);
    pack(column, title, 10, 2, Placing::FullWidth, 0);
    auto* entry = new QLineEdit(tab_automation);
    entry->setFixedWidth(100);
    // An edit here only refreshes the marks; the number is stored by save_and_hide.
    QObject::connect(entry, &QLineEdit::textEdited, this, [this] { _mark_automation_entries(); });
    pack(column, entry, 5, 2, Placing::Left);
    auto* mark = new QLabel(hint, tab_automation);
    set_text_color(*mark, named_color("red"));
    mark->hide();
    pack(column, mark, 0, 5, Placing::Left);
    // The map is shared with the measurement entries. Here the label carries its own hint, since
    // each entry has a different range.
    entry_marks_[entry] = mark;
    return entry;
}

void SettingsDialog::_build_automation_tab() {
    auto* column = column_layout(tab_automation);
    // Every value here is saved with the save button; none takes effect before.
    sw_start_on_launch = new SwitchButton("起動時に測定を開始する", tab_automation);
    pack(column, sw_start_on_launch, 10, 5, Placing::Left);

    sw_schedule = new SwitchButton("毎日決まった時間に測定する", tab_automation);
    pack(column, sw_schedule, 10, 5, Placing::Left);
    auto* times = new QWidget(tab_automation);
    auto* times_row = new QHBoxLayout(times);
    times_row->setContentsMargins(0, 0, 0, 0);
    auto time_entry = [this, times, times_row](const QString& label) {
        times_row->addWidget(new QLabel(label, times));
        auto* entry = new QLineEdit(times);
        entry->setFixedWidth(70);
        entry->setPlaceholderText("HH:MM");
        QObject::connect(entry, &QLineEdit::textEdited, this,
                         [this] { _mark_automation_entries(); });
        times_row->addWidget(entry);
        times_row->addSpacing(15);
        return entry;
    };
    entry_schedule_start = time_entry("開始時刻:");
    entry_schedule_end = time_entry("終了時刻:");
    times_row->addStretch(1);
    pack(column, times, 5, 2, Placing::FullWidth, 10);
    // One label serves both times, because schedule_error judges them as a pair and returns a
    // single message.
    lbl_schedule_mark = new QLabel(tab_automation);
    set_text_color(*lbl_schedule_mark, named_color("red"));
    lbl_schedule_mark->hide();
    pack(column, lbl_schedule_mark, 0, 5, Placing::Left, 10);

    sw_keep_in_tray = new SwitchButton("ウィンドウを閉じてもトレイで測定を続ける", tab_automation);
    pack(column, sw_keep_in_tray, 10, 5, Placing::Left);

    sw_login_start = new SwitchButton("ログイン時にVelkarinを起動する", tab_automation);
    pack(column, sw_login_start, 10, 2, Placing::Left);
    lbl_login_note = new QLabel(tab_automation);
    lbl_login_note->setWordWrap(true);
    lbl_login_note->hide();
    pack(column, lbl_login_note, 0, 5, Placing::FullWidth, 0);
    // Without a LoginStart the switch stays hidden, and both _load_login_start and
    // _save_login_start return before they use the pointer.
    sw_login_start->setVisible(login_start_ != nullptr);

    pack(column, heading("通知", tab_automation), 15, 0, Placing::Left);
    entry_alert_no_picture =
        _add_automation_entry(column, "映像が途切れてから通知するまで (分, 0で通知しない):",
                              "0 から 1440 までの整数を入力してください");
    entry_alert_no_turn =
        _add_automation_entry(column, "ホイールが止まってから通知するまで (時間, 0で通知しない):",
                              "0 から 48 までの整数を入力してください");
    sw_alert_summary = new SwitchButton("測定終了時にまとめを通知する", tab_automation);
    pack(column, sw_alert_summary, 10, 5, Placing::Left);

    column->addStretch(1);
}

// Marks each unusable entry of the tab and returns true when there is none. The loop does not stop
// at a bad entry, so the user sees all of them together. load_values_from_config and the edit
// handlers need only the marks; save_and_hide also uses the result.
bool SettingsDialog::_mark_automation_entries() {
    bool all_taken = true;
    for (const AutomationEntry& a : AUTOMATION_ENTRIES) {
        QLineEdit* entry = this->*a.entry;
        const bool taken = parse_setting_entry(a.key, entry->text().toStdString()).has_value();
        mark_entry(*entry, !taken);
        entry_marks_.at(entry)->setVisible(!taken);
        all_taken = all_taken && taken;
    }
    // The times are checked whether or not the schedule switch is on, so an unusable time keeps
    // the window open after a save even with the schedule off.
    const std::optional<ScheduleError> error = schedule_error(
        entry_schedule_start->text().toStdString(), entry_schedule_end->text().toStdString());
    // The error says separately whether the start, the end or both are at fault. Without an error
    // both marks are cleared.
    mark_entry(*entry_schedule_start, error && error->start);
    mark_entry(*entry_schedule_end, error && error->end);
    lbl_schedule_mark->setText(error ? QString::fromStdString(error->message) : QString());
    lbl_schedule_mark->setVisible(error.has_value());
    return all_taken && !error;
}

// Reloads before showing, so connection and automation edits left unsaved when the window was
// hidden are replaced by the stored values. QWidget::show is not virtual: a call through a QWidget
// pointer would skip the reload. On a window that is already open, the call also discards unsaved
// edits.
void SettingsDialog::show() {
    load_values_from_config();
    QWidget::show();
    raise();
    activateWindow();
}

// Both the close button and a successful save end here, so the close callback runs after either,
// with the window already hidden. The callback may be empty.
void SettingsDialog::hide_window() {
    hide();
    if (on_close_callback)
        on_close_callback();
}

// Ignoring the event stops Qt from closing the window itself. The dialog is only hidden and keeps
// its widgets for the next show.
void SettingsDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide_window();
}

// Returns the base class's answer rather than true after an update, so the key release still
// reaches the entry.
bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease &&
        (watched == entry_diameter || watched == entry_marker_count ||
         watched == entry_sensor_size || watched == entry_min_area))
        _live_update_measurement(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

// Nothing is cached: each call asks the manager for its configuration again, so a load sees values
// changed elsewhere since the last one.
SettingsMap SettingsDialog::stored(std::string_view key) const {
    return setting_value(config_manager.config(), key);
}

// setText emits no textEdited, so the marks do not follow by themselves; the caller has to refresh
// them after loading.
void SettingsDialog::load_entry(QLineEdit* entry, std::string_view key) {
    entry->setText(entry_text(stored(key)));
}

// The label shows the stored number, the slider the nearest position it can reach. With a range of
// 0 to 255 and a stored 300, the slider stands at 255 under the label "値: 300", and a later save
// takes the slider's 255.
void SettingsDialog::load_slider(QSlider* slider, QLabel* label, const char* unit,
                                 std::string_view key) {
    const int n = stored(key).get<int>();
    // Without the block, setValue would emit valueChanged, and the live handler would write the
    // clamped number over the stored one.
    const QSignalBlocker block(slider);
    slider->setValue(std::clamp(n, slider->minimum(), slider->maximum()));
    label->setText(value_label_text(QString::number(n), unit));
}

void SettingsDialog::load_values_from_config() {
    // If no button stands for the stored value, none is selected and the group keeps the value, so
    // a save without a new choice writes it back unchanged.
    var_conn_mode.set(stored("connection_mode"));
    var_transport.set(stored("rtsp_transport"));

    load_entry(entry_ip, "tapo_ip");
    load_entry(entry_user, "tapo_user");
    load_entry(entry_pass, "tapo_password");
    load_entry(entry_url, "custom_url");

    // RadioGroup::set runs no handler, so the frames have to be switched here by hand.
    _toggle_conn_fields();

    load_entry(entry_diameter, "wheel_diameter_cm");
    load_entry(entry_marker_count, "marker_count");
    load_entry(entry_sensor_size, "sensor_size_px");
    load_entry(entry_min_area, "min_blob_area");
    // Clears marks left from earlier edits, now that the entries hold stored values again.
    _mark_measurement_entries();

    load_slider(slider_ratio, lbl_ratio_val, "%", "min_area_ratio");
    load_slider(slider_interval, lbl_interval_val, "ms", "min_interval_ms");

    var_detect_mode.set(stored("detect_mode"));

    load_slider(slider_thresh, lbl_thresh_val, nullptr, "threshold");

    auto load_switch = [this](SwitchButton* sw, std::string_view key) {
        const QSignalBlocker block(sw);
        sw->setChecked(stored(key).get<bool>());
    };
    load_switch(sw_test_mode, "test_mode");
    load_switch(sw_show_fps, "show_fps");
    load_switch(sw_hq_resize, "high_quality_resize");
    load_switch(sw_dilation, "use_dilation");
    load_switch(sw_auto_reconnect, "auto_reconnect");

    load_switch(sw_start_on_launch, "start_on_launch");
    load_switch(sw_schedule, "schedule_enabled");
    load_entry(entry_schedule_start, "schedule_start");
    load_entry(entry_schedule_end, "schedule_end");
    load_switch(sw_keep_in_tray, "keep_in_tray");
    load_entry(entry_alert_no_picture, "alert_no_picture_min");
    load_entry(entry_alert_no_turn, "alert_no_turn_h");
    load_switch(sw_alert_summary, "alert_summary");
    _mark_automation_entries();
    // The login switch is not a configuration value: its state comes from LoginStart, read anew at
    // each load.
    _load_login_start();
    tab_phone->load(config_manager.values());
}

// The switch is on only when the login entry belongs to this copy. An entry of another copy leaves
// it off and shows the gray note instead.
void SettingsDialog::_load_login_start() {
    if (!login_start_)
        return;
    const LoginEntry entry = login_start_->read();
    const QSignalBlocker block(sw_login_start);
    sw_login_start->setChecked(entry == LoginEntry::ThisCopy);
    // Text and colour are set again each time, because a failed save may have left its red error
    // message in this label.
    lbl_login_note->setText("別の場所のVelkarinが登録されています");
    set_text_color(*lbl_login_note, named_color("gray"));
    lbl_login_note->setVisible(entry == LoginEntry::OtherCopy);
}

// Brings the login entry in line with the switch. Returns false only when adding or removing
// failed, which makes save_and_hide keep the window open with the error shown.
bool SettingsDialog::_save_login_start() {
    if (!login_start_)
        return true;
    const bool wanted = sw_login_start->isChecked();
    // Compares with the entry as it is now, not as it was at load, and changes nothing if they
    // agree. With another copy registered and the switch off, both sides are false, so that copy's
    // entry stays; with the switch on, add() is called.
    if (wanted == (login_start_->read() == LoginEntry::ThisCopy))
        return true;
    const std::optional<std::string> error = wanted ? login_start_->add() : login_start_->remove();
    if (!error) {
        // The note may still show the other copy or an earlier failure, and neither holds after a
        // successful change.
        lbl_login_note->hide();
        return true;
    }
    lbl_login_note->setText(QString::fromStdString(*error));
    set_text_color(*lbl_login_note, named_color("red"));
    lbl_login_note->show();
    return false;
}

// Any value other than "tapo", even one that is not a text, shows the custom frame, so one of the
// two is always chosen.
void SettingsDialog::_toggle_conn_fields() {
    const bool tapo = is_text(var_conn_mode.get(), "tapo");
    // Hide first, so that the two frames never stand together.
    if (tapo) {
        frame_custom->hide();
        frame_tapo->show();
    } else {
        frame_tapo->hide();
        frame_custom->show();
    }
}

// The event is not used, which is why textEdited can pass null. All four entries are read again at
// each edit, not just the edited one: once a bad sensor size is corrected, usable edits it had
// held back in the other entries are stored too.
void SettingsDialog::_live_update_measurement(QKeyEvent* /*event*/) {
    parse_measurement_entries(*this, LIVE_ORDER, [this](const char* key, const SettingsMap& value) {
        config_manager.set(key, value);
    });
    // Marks are set apart from storing, because storing stops at the first bad entry and would
    // leave later ones unmarked.
    _mark_measurement_entries();
}

// Visits all four entries even after a failure, so each mark matches its entry's current text. The
// result is true only when all of them parse.
bool SettingsDialog::_mark_measurement_entries() {
    bool all_parse = true;
    for (const MeasurementEntry& m : SAVE_ORDER) {
        QLineEdit* entry = this->*m.entry;
        const bool parses = parse_setting_entry(m.key, entry->text().toStdString()).has_value();
        mark_entry(*entry, !parses);
        entry_marks_.at(entry)->setVisible(!parses);
        all_parse = all_parse && parses;
    }
    return all_parse;
}

// The group sets its value before it runs this handler, so get() already returns the new choice.
void SettingsDialog::_update_detect_mode() {
    config_manager.set("detect_mode", var_detect_mode.get());
}
void SettingsDialog::_update_test_mode() {
    config_manager.set("test_mode", sw_test_mode->isChecked());
}
void SettingsDialog::_update_show_fps() {
    config_manager.set("show_fps", sw_show_fps->isChecked());
}
void SettingsDialog::_update_dilation() {
    config_manager.set("use_dilation", sw_dilation->isChecked());
}
void SettingsDialog::_update_hq_resize() {
    config_manager.set("high_quality_resize", sw_hq_resize->isChecked());
}

// A slider reports each step of a drag by default, so the label and the configuration follow the
// movement, not just its end. Loads do not come through here, because load_slider blocks the
// signal.
void SettingsDialog::_live_update_interval_slider(int value) {
    lbl_interval_val->setText(value_label_text(QString::number(value), "ms"));
    config_manager.set("min_interval_ms", value);
}

void SettingsDialog::_live_update_ratio_slider(int value) {
    lbl_ratio_val->setText(value_label_text(QString::number(value), "%"));
    config_manager.set("min_area_ratio", value);
}

void SettingsDialog::_live_update_image_slider(int value) {
    lbl_thresh_val->setText(value_label_text(QString::number(value), nullptr));
    config_manager.set("threshold", value);
}

void SettingsDialog::save_and_hide() {
    // Starting from a full copy keeps the keys that have no widget here, and leaves the previous
    // value in place for any entry that is not taken below.
    SettingsMap new_config = config_manager.config();
    new_config["connection_mode"] = var_conn_mode.get();
    new_config["tapo_ip"] = entry_ip->text().toStdString();
    new_config["tapo_user"] = entry_user->text().toStdString();
    new_config["tapo_password"] = entry_pass->text().toStdString();
    new_config["custom_url"] = entry_url->text().toStdString();
    new_config["rtsp_transport"] = var_transport.get();
    new_config["auto_reconnect"] = sw_auto_reconnect->isChecked();

    // After the first entry that does not parse, the remaining ones keep the values of the copy,
    // which may include earlier live edits.
    parse_measurement_entries(
        *this, SAVE_ORDER,
        [&new_config](const char* key, const SettingsMap& value) { new_config[key] = value; });

    new_config["min_interval_ms"] = slider_interval->value();
    new_config["min_area_ratio"] = slider_ratio->value();
    new_config["detect_mode"] = var_detect_mode.get();
    new_config["threshold"] = slider_thresh->value();
    new_config["test_mode"] = sw_test_mode->isChecked();
    new_config["show_fps"] = sw_show_fps->isChecked();
    new_config["high_quality_resize"] = sw_hq_resize->isChecked();
    new_config["use_dilation"] = sw_dilation->isChecked();

    new_config["start_on_launch"] = sw_start_on_launch->isChecked();
    new_config["schedule_enabled"] = sw_schedule->isChecked();
    const std::string start = entry_schedule_start->text().toStdString();
    const std::string end = entry_schedule_end->text().toStdString();
    // The times are taken as a pair: one alone could make them equal.
    if (!schedule_error(start, end)) {
        // Both parses can be dereferenced only because schedule_error accepted the pair. The times
        // are stored in the form time_of_day_text gives them, not as typed.
        new_config["schedule_start"] = time_of_day_text(*parse_time_of_day(start));
        new_config["schedule_end"] = time_of_day_text(*parse_time_of_day(end));
    }
    new_config["keep_in_tray"] = sw_keep_in_tray->isChecked();
    // Each entry is taken on its own, unlike the measurement entries: a bad first number does not
    // hold back the second.
    for (const AutomationEntry& a : AUTOMATION_ENTRIES) {
        if (const auto value = parse_setting_entry(a.key, (this->*a.entry)->text().toStdString()))
            new_config[a.key] = *value;
    }
    new_config["alert_summary"] = sw_alert_summary->isChecked();
    tab_phone->write_into(new_config);

    // Saving does not wait for the checks below, so the usable values are stored even when the
    // window stays open. The callback comes after the save and receives the same map.
    config_manager.save_config(new_config);
    if (on_save_callback)
        on_save_callback(new_config);
    // With an entry that was not taken, or a start-up entry that could not be changed, the
    // window stays open and shows which.
    const bool login_saved = _save_login_start();
    // The results are kept in variables so that each check runs and sets its marks. Placed
    // directly in the condition below, && would skip the later ones after the first failure.
    const bool measurement_taken = _mark_measurement_entries();
    const bool phone_taken = tab_phone->mark_entries();
    // The phone page may have failed to start with the values just saved.
    tab_phone->show_link();
    // _mark_automation_entries stands first, so it runs whatever the other results are. If one
    // check fails, nothing is reloaded and the rejected text stays in its entry for correction.
    if (_mark_automation_entries() && measurement_taken && login_saved && phone_taken)
        hide_window();
}

}  // namespace velkarin
