/*
 * Drives SettingsDialog through its widgets and checks what reaches the settings map, the file and
 * the credential store. The fixture gives each test a folder; open() builds a store from the file
 * there and a dialog on it, show() loads the widgets from the map, and click_save() presses the
 * button. The tests tell apart text in a widget, a live edit in the map and a save on disk.
 * Measurement entries, sliders, image switches and the detect mode go live, while connection,
 * automation and phone values wait for the save.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings/config_manager.h"
#include "core/web/phone_link.h"
#include "tests/gui_test_support.h"
#include "windows/look/look_and_feel.h"
#include "windows/look/rounded_frame.h"
#include "windows/look/switch_button.h"
#include "windows/settings/settings_dialog.h"

using namespace velkarin;
namespace fs = std::filesystem;

namespace {

const QString ICON = QString(VELKARIN_SOURCE_DIR) + "/resources/icon.ico";

// The credential store in memory: the widget tests check what reaches it, not the keyring.
class MemoryCredentialStore : public CredentialStore {
public:
    ReadResult read_password() override {
        // An unset password reads as NotFound, whereas an empty one that was written would read as
        // Found.
        if (!password)
            return {ReadStatus::NotFound, "", ""};
        return {ReadStatus::Found, *password, ""};
    }
    bool write_password(const std::string& p, std::string& /*error*/) override {
        password = p;
        return true;
    }
    bool remove_password(std::string& /*error*/) override {
        password.reset();
        return true;
    }
    // Tests set it before open() to have a password loaded, and read it after a save. It outlives
    // each store and dialog that open() replaces.
    std::optional<std::string> password;
};

// Gives the file byte for byte, since some tests look at its exact text. A file that can't be
// opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep programs running at the same time, and the tests
        // of one program, out of each other's folders.
        folder_ = fs::temp_directory_path() /
                  ("velkarin-settings-ui-" + std::to_string(QCoreApplication::applicationPid()) +
                   "-" + info->name());
        // A run that was cut short may have left a folder of the same name, and its config.json
        // would be loaded as settings.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = folder_ / "config.json";
    }
    void TearDown() override {
        // The dialog was built on *config_, so it has to go before the store does.
        dialog_.reset();
        config_.reset();
        fs::remove_all(folder_);
    }

    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // following open() reads it.
    void write_config(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    // Builds the store from the file (if any) and the dialog on top of it, with a phone page
    // when `link` is given and the machine's addresses `addresses`.
    void open(const fs::path& path, PhoneLink* link = nullptr,
              std::vector<Ipv4Address> addresses = {}) {
        // The old dialog still refers to the old store, which the next line replaces.
        dialog_.reset();
        config_ = std::make_unique<ConfigManager>(path, credentials_);
        dialog_ = std::make_unique<SettingsDialog>(
            nullptr, *config_,
            [this](const SettingsMap& saved) {
                // Both callbacks add to one list, so a test can check their order as well as
                // whether they ran.
                events_.push_back("save");
                saved_ = saved;
            },
            [this] { events_.push_back("close"); }, ICON, nullptr, link,
            [addresses] { return addresses; });
    }
    void open() { open(path_); }

    // Also called on a window that is already visible, where it loads the widgets from the map
    // again and drops edits that never reached it.
    void show() {
        dialog_->show();
        QApplication::processEvents();
    }

    // Types `text` into the entry key by key, as the user would.
    static void type(QLineEdit* entry, const QString& text) { QTest::keyClicks(entry, text); }

    // Saves with the button, capturing what the store prints.
    std::string click_save() {
        ::testing::internal::CaptureStdout();
        // A click is handled before mouseClick returns, so the whole save, with whatever the store
        // prints, falls between the start and the end of the capture.
        QTest::mouseClick(dialog_->btn_save, Qt::LeftButton);
        return ::testing::internal::GetCapturedStdout();
    }

    const SettingsMap& config() const { return config_->config(); }

    fs::path folder_;
    fs::path path_;
    MemoryCredentialStore credentials_;
    // Declared after the credentials and before the dialog, so that even without TearDown the
    // members would be destroyed in a valid order, the dialog first.
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SettingsDialog> dialog_;
    // open() doesn't clear this list, so a test that opens or saves several times sees the events
    // add up unless it clears them itself.
    std::vector<std::string> events_;
    // The map as the save callback received it, copied at that moment.
    SettingsMap saved_;
};

}  // namespace

TEST_F(SettingsDialogTest, Screenshots) {
    credentials_.password = "secret";
    write_config(R"({"tapo_ip": "192.168.0.20", "test_mode": true, "show_fps": true})");
    open();
    show();
    const char* names[] = {"settings_tab_conn", "settings_tab_measure", "settings_tab_image",
                           "settings_tab_automation", "settings_tab_phone"};
    for (int i = 0; i < 5; ++i) {
        dialog_->tabview->setCurrentIndex(i);
        QApplication::processEvents();
        const QString path = velkarin::testing::save_screenshot(*dialog_, names[i]);
        ASSERT_FALSE(path.isEmpty());
        // The picture is measured in device pixels: at a ratio of 2 the window of 450 by 750 gives
        // 900 by 1500.
        EXPECT_EQ(QImage(path).size(), QSize(450, 750) * dialog_->devicePixelRatio());
    }
    // The first tab looks different for the other camera type, as one frame replaces the other, so
    // it is pictured a second time.
    QTest::mouseClick(dialog_->var_conn_mode.button("custom"), Qt::LeftButton);
    dialog_->tabview->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_FALSE(
        velkarin::testing::save_screenshot(*dialog_, "settings_tab_conn_custom").isEmpty());
}

TEST_F(SettingsDialogTest, WindowIsBuiltHiddenWithItsTabsAndTexts) {
    open();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->windowTitle(), "設定・調整");
    EXPECT_EQ(dialog_->size(), QSize(450, 750));
    EXPECT_TRUE(dialog_->isWindow());
    EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog_->windowIcon().isNull());
    ASSERT_EQ(dialog_->tabview->count(), 5);
    EXPECT_EQ(dialog_->tabview->tabText(0), "接続設定");
    EXPECT_EQ(dialog_->tabview->tabText(1), "計測設定");
    EXPECT_EQ(dialog_->tabview->tabText(2), "画像処理");
    EXPECT_EQ(dialog_->tabview->tabText(3), "自動化");
    // The titles above show only the texts; these lines make sure that each title stands over its
    // own page.
    EXPECT_EQ(dialog_->tabview->widget(0), dialog_->tab_conn);
    EXPECT_EQ(dialog_->tabview->widget(1), dialog_->tab_measure);
    EXPECT_EQ(dialog_->tabview->widget(2), dialog_->tab_image);
    EXPECT_EQ(dialog_->tabview->widget(3), dialog_->tab_automation);
    EXPECT_EQ(dialog_->btn_save->text(), "設定を保存して閉じる");
    EXPECT_EQ(dialog_->entry_url->placeholderText(), "rtsp://... または 0");

    show();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->isModal());
    // Every tab's title shows whole in the window's width, without scroll buttons.
    const QTabBar* bar = dialog_->tabview->tabBar();
    EXPECT_LE(bar->tabRect(3).right(), bar->width());

    // Every label of the three tabs that shows, in order.
    auto label_texts = [](QWidget* tab) {
        std::vector<std::string> texts;
        // Labels starting with "値:" show the current value of a slider and are left out.
        // isHidden() asks about the label itself, where isVisible() would be false for every label
        // on a tab that isn't in front.
        for (const QLabel* label : tab->findChildren<QLabel*>())
            if (!label->text().startsWith("値:") && !label->isHidden())
                texts.push_back(label->text().toStdString());
        return texts;
    };
    // The labels of the custom camera's frame are listed too, although that frame is hidden here:
    // a label inside a hidden parent isn't hidden itself.
    EXPECT_EQ(label_texts(dialog_->tab_conn),
              (std::vector<std::string>{
                  "カメラの種類を選択:", "通信モード (再接続後に反映):", "Tapoカメラ 設定",
                  "IPアドレス:", "ユーザー名:", "パスワード:", "その他のカメラ 設定",
                  "RTSP URL または デバイスID:", "※USBカメラは '0'"}));
    EXPECT_EQ(label_texts(dialog_->tab_measure),
              (std::vector<std::string>{"滑車直径 (cm):", "マーカー(テープ)の数:",
                                        "センサー検知領域サイズ (px):", "再検知までの間隔 (ms):",
                                        "検知する最小面積 (px):", "検知に必要な面積比率 (%):"}));
    EXPECT_EQ(label_texts(dialog_->tab_image),
              (std::vector<std::string>{"検出モード:", "閾値 (Threshold 0-255):", "オプション:"}));
    EXPECT_EQ(
        label_texts(dialog_->tab_automation),
        (std::vector<std::string>{"開始時刻:", "終了時刻:", "通知",
                                  "映像が途切れてから通知するまで (分, 0で通知しない):",
                                  "ホイールが止まってから通知するまで (時間, 0で通知しない):"}));
    EXPECT_EQ(dialog_->sw_start_on_launch->text(), "起動時に測定を開始する");
    EXPECT_EQ(dialog_->sw_schedule->text(), "毎日決まった時間に測定する");
    EXPECT_EQ(dialog_->sw_keep_in_tray->text(), "ウィンドウを閉じてもトレイで測定を続ける");
    EXPECT_EQ(dialog_->sw_alert_summary->text(), "測定終了時にまとめを通知する");

    const struct {
        std::string value;
        const char* text;
        const RadioGroup* group;
    } radios[] = {{"tapo", "Tapoカメラ", &dialog_->var_conn_mode},
                  {"custom", "その他", &dialog_->var_conn_mode},
                  {"tcp", "TCP (安定・推奨)", &dialog_->var_transport},
                  {"udp", "UDP (低遅延)", &dialog_->var_transport},
                  {"reflective", "反射シール (白検知)", &dialog_->var_detect_mode},
                  {"black_tape", "黒テープ (黒検知)", &dialog_->var_detect_mode}};
    for (const auto& r : radios) {
        // Has to be an ASSERT, as the next line uses the pointer.
        ASSERT_NE(r.group->button(r.value), nullptr) << r.value;
        EXPECT_EQ(r.group->button(r.value)->text(), r.text);
    }
    EXPECT_EQ(dialog_->sw_test_mode->text(), "テスト表示 (二値化画像)");
    EXPECT_EQ(dialog_->sw_show_fps->text(), "FPSを画面に表示");
    EXPECT_EQ(dialog_->sw_dilation->text(), "高速移動補正 (膨張)");
    EXPECT_EQ(dialog_->sw_hq_resize->text(), "高画質リサイズ (重い)");
    EXPECT_EQ(dialog_->sw_auto_reconnect->text(), "切断時に自動で再接続する");
    EXPECT_TRUE(dialog_->tab_conn->isAncestorOf(dialog_->sw_auto_reconnect));

    // Other tests rest on these bounds: End on the interval slider gives 100, and a stored
    // threshold of 300 leaves its slider at 255.
    EXPECT_EQ(dialog_->slider_interval->minimum(), 0);
    EXPECT_EQ(dialog_->slider_interval->maximum(), 100);
    EXPECT_EQ(dialog_->slider_ratio->maximum(), 100);
    EXPECT_EQ(dialog_->slider_thresh->maximum(), 255);
    EXPECT_EQ(dialog_->slider_thresh->singleStep(), 1);
}

TEST_F(SettingsDialogTest, MissingIconFileLeavesTheDefaultIcon) {
    config_ = std::make_unique<ConfigManager>(path_, credentials_);
    // A local dialog on top of config_, gone before TearDown resets the store. Its callbacks are
    // empty, as nothing is saved or closed here.
    SettingsDialog dialog(nullptr, *config_, {}, {}, "/nonexistent/icon.ico");
    EXPECT_TRUE(dialog.windowIcon().isNull());
}

// The file names a value for each widget checked, mostly unlike the default, so that a widget left
// at its default would show.
TEST_F(SettingsDialogTest, LoadsEveryWidgetFromTheMap) {
    credentials_.password = "pa55";
    write_config(R"({"connection_mode": "custom", "tapo_ip": "10.0.0.9", "tapo_user": "cam",
        "custom_url": "rtsp://x/1", "rtsp_transport": "udp", "wheel_diameter_cm": 1e-05,
        "marker_count": 3, "sensor_size_px": 120, "min_interval_ms": 45, "min_blob_area": 0,
        "min_area_ratio": 12, "threshold": 99, "detect_mode": "black_tape", "test_mode": true,
        "show_fps": false, "high_quality_resize": true, "use_dilation": true})");
    open();
    show();
    EXPECT_EQ(dialog_->var_conn_mode.get(), "custom");
    EXPECT_TRUE(dialog_->var_conn_mode.button("custom")->isChecked());
    EXPECT_TRUE(dialog_->frame_tapo->isHidden());
    EXPECT_FALSE(dialog_->frame_custom->isHidden());
    EXPECT_TRUE(dialog_->var_transport.button("udp")->isChecked());
    EXPECT_EQ(dialog_->entry_ip->text(), "10.0.0.9");
    EXPECT_EQ(dialog_->entry_user->text(), "cam");
    EXPECT_EQ(dialog_->entry_pass->text(), "pa55");
    // The text is the password itself but the display is masked, one asterisk for each of the four
    // characters of "pa55".
    EXPECT_EQ(dialog_->entry_pass->displayText(), "****");
    EXPECT_EQ(dialog_->entry_url->text(), "rtsp://x/1");
    EXPECT_EQ(dialog_->entry_diameter->text(), "1e-05");
    EXPECT_EQ(dialog_->entry_marker_count->text(), "3");
    EXPECT_EQ(dialog_->entry_sensor_size->text(), "120");
    EXPECT_EQ(dialog_->entry_min_area->text(), "0");
    EXPECT_EQ(dialog_->slider_interval->value(), 45);
    EXPECT_EQ(dialog_->lbl_interval_val->text(), "値: 45 ms");
    EXPECT_EQ(dialog_->slider_ratio->value(), 12);
    EXPECT_EQ(dialog_->lbl_ratio_val->text(), "値: 12 %");
    EXPECT_EQ(dialog_->slider_thresh->value(), 99);
    EXPECT_EQ(dialog_->lbl_thresh_val->text(), "値: 99");
    EXPECT_TRUE(dialog_->var_detect_mode.button("black_tape")->isChecked());
    EXPECT_TRUE(dialog_->sw_test_mode->isChecked());
    EXPECT_FALSE(dialog_->sw_show_fps->isChecked());
    EXPECT_TRUE(dialog_->sw_hq_resize->isChecked());
    EXPECT_TRUE(dialog_->sw_dilation->isChecked());

    // The default diameter shows with its point.
    config_->set("wheel_diameter_cm", 40.0);
    // The window is already visible, so this is a reload: the new value is in the map only and has
    // to reach the entry from there.
    show();
    EXPECT_EQ(dialog_->entry_diameter->text(), "40.0");
}

TEST_F(SettingsDialogTest, LoadingRunsNoHandlerAndChangesNothingInTheMap) {
    // Values that any handler would rewrite: a slider would store a whole number in range,
    // a switch a truth value, a radio button its own text, a measurement edit a decimal.
    write_config(R"({"connection_mode": "ftp", "wheel_diameter_cm": 40, "min_interval_ms": 30.7,
        "min_area_ratio": -4, "threshold": 300, "detect_mode": "glow", "test_mode": "yes",
        "show_fps": 1})");
    // The map as the store loaded it, before the dialog's construction loads the widgets.
    const SettingsMap before = ConfigManager(path_, credentials_).config();
    open();
    // Building the dialog loads the widgets once already, so the map is compared before the first
    // show as well.
    EXPECT_EQ(config(), before);
    show();
    show();  // showing while visible reloads again
    dialog_->load_values_from_config();
    EXPECT_EQ(config(), before);
    // The kind is checked apart from the maps' comparison: a measurement handler would have stored
    // 40 as a decimal.
    EXPECT_TRUE(config()["wheel_diameter_cm"].is_number_integer());
    EXPECT_TRUE(events_.empty());
    // 30.7 is no whole number, so the label and the slider show the default of 30, while the map
    // keeps 30.7.
    EXPECT_EQ(dialog_->lbl_interval_val->text(), "値: 30 ms");
    EXPECT_EQ(dialog_->slider_interval->value(), 30);
    // The label gives the number from the map and the slider stops at its lower end of 0. Were the
    // slider's handler to run, it would write that 0 into the map.
    EXPECT_EQ(dialog_->lbl_ratio_val->text(), "値: -4 %");
    EXPECT_EQ(dialog_->slider_ratio->value(), 0);
    // Neither "yes" nor 1 is a truth value, so both switches show their default, off, and the map
    // keeps what the file said.
    EXPECT_FALSE(dialog_->sw_test_mode->isChecked());
    EXPECT_FALSE(dialog_->sw_show_fps->isChecked());
    EXPECT_EQ(dialog_->entry_diameter->text(), "40");
}

TEST_F(SettingsDialogTest, TypingADiameterUpdatesItOnEveryKey) {
    open();
    show();
    // Clearing from code runs no handler, so the map still holds 40.0 until the first key.
    dialog_->entry_diameter->clear();
    const struct {
        char key;
        double expected;
    } steps[] = {{'4', 4.0}, {'0', 40.0}, {'.', 40.0}};
    // The texts are "4", "40" and "40.": the last still parses as 40.0, so a number that is only
    // half typed doesn't stop the live edits.
    for (const auto& step : steps) {
        QTest::keyClick(dialog_->entry_diameter, step.key);
        ASSERT_TRUE(config()["wheel_diameter_cm"].is_number_float());
        EXPECT_EQ(config()["wheel_diameter_cm"].get<double>(), step.expected) << step.key;
    }
    EXPECT_FALSE(fs::exists(path_));  // live edits never touch the file
}

TEST_F(SettingsDialogTest, SensorSizeAcceptsFullWidthDigitsAndBlanks) {
    open();
    show();
    // The order of the cases matters: "150.0" and "0" are refused and must leave the 152 of the
    // case before them.
    const struct {
        QString typed;
        int expected;
    } cases[] = {{"\uFF11\uFF12\uFF13", 123},
                 {" 151 ", 151},
                 {"\u3000152\u3000", 152},
                 {"150.0", 152},
                 {"0", 152},
                 {"1_2", 12}};
    for (const auto& c : cases) {
        dialog_->entry_sensor_size->setText(c.typed);
        // setText() runs no handler. Releasing Shift changes no text, but it makes the dialog
        // parse the entries.
        QTest::keyClick(dialog_->entry_sensor_size, Qt::Key_Shift);
        EXPECT_EQ(config()["sensor_size_px"], c.expected) << c.typed.toStdString();
    }
}

TEST_F(SettingsDialogTest, UnusableSensorSizeBlocksTheOtherLiveEdits) {
    // No file is written in this test, so each round's open() starts again from the defaults that
    // the checks below expect.
    for (const QString sensor : {"", "abc", "0", "-3"}) {
        SCOPED_TRACE(sensor.toStdString());
        open();
        show();
        dialog_->entry_sensor_size->setText(sensor);
        // Typing adds to the text already there, so the entry reads "40.05", which would parse.
        // Only the sensor size, parsed first, keeps it out of the map.
        type(dialog_->entry_diameter, "5");
        type(dialog_->entry_marker_count, "4");
        type(dialog_->entry_min_area, "7");
        EXPECT_EQ(config()["sensor_size_px"], 150);
        EXPECT_EQ(config()["wheel_diameter_cm"], 40.0);
        EXPECT_EQ(config()["marker_count"], 2);
        EXPECT_EQ(config()["min_blob_area"], 50);
    }
}

TEST_F(SettingsDialogTest, AnyKeyReleasedInAMeasurementEntryParsesAllFour) {
    open();
    show();
    // Texts put in by code run no handler ...
    dialog_->entry_diameter->setText("33.5");
    dialog_->entry_marker_count->setText("3");
    dialog_->entry_sensor_size->setText("99");
    dialog_->entry_min_area->setText("12");
    EXPECT_EQ(config()["sensor_size_px"], 150);
    // ... until a key that changes no text is released in one of the entries.
    QTest::keyClick(dialog_->entry_min_area, Qt::Key_Shift);
    // Each expected value differs from its default (40.0, 2, 150 and 50), so each check shows that
    // the value was written.
    EXPECT_EQ(config()["wheel_diameter_cm"], 33.5);
    EXPECT_EQ(config()["marker_count"], 3);
    EXPECT_EQ(config()["sensor_size_px"], 99);
    EXPECT_EQ(config()["min_blob_area"], 12);
}

// Live edits parse the sensor size, the diameter, the marker count and the minimum area in this
// order, and stop at the first text that is refused. What stood before it is already in the map.
TEST_F(SettingsDialogTest, LiveEditsStopAtTheFirstFailureInTheirOwnOrder) {
    open();
    show();
    // Sensor size parses first in live edits, so it is taken before the bad diameter stops.
    dialog_->entry_sensor_size->setText("99");
    dialog_->entry_diameter->setText("x");
    dialog_->entry_marker_count->setText("5");
    // End only moves the cursor, but its release has the entries parsed. The 5 is not taken,
    // because the diameter before it fails.
    QTest::keyClick(dialog_->entry_marker_count, Qt::Key_End);
    EXPECT_EQ(config()["sensor_size_px"], 99);
    EXPECT_EQ(config()["wheel_diameter_cm"], 40.0);
    EXPECT_EQ(config()["marker_count"], 2);

    // A bad minimum area, parsed last, lets the three others through.
    dialog_->entry_diameter->setText("41");
    dialog_->entry_min_area->setText("-1");
    QTest::keyClick(dialog_->entry_diameter, Qt::Key_End);
    EXPECT_EQ(config()["wheel_diameter_cm"], 41.0);
    // The 5 has been in its entry since the first round and is taken now that the diameter before
    // it parses.
    EXPECT_EQ(config()["marker_count"], 5);
    EXPECT_EQ(config()["min_blob_area"], 50);
}

TEST_F(SettingsDialogTest, TheAutomationTabSavesOnlyTimesAndWaitsThatItCanTake) {
    write_config(R"({"schedule_enabled": true, "schedule_start": "21:30", "alert_no_turn_h": 5})");
    open();
    show();
    // The file sets three of these values; the others show what a file without their keys gives:
    // the summary on, 09:00 as the end and 10 minutes without a picture.
    EXPECT_TRUE(dialog_->sw_schedule->isChecked());
    EXPECT_FALSE(dialog_->sw_start_on_launch->isChecked());
    EXPECT_TRUE(dialog_->sw_alert_summary->isChecked());
    EXPECT_EQ(dialog_->entry_schedule_start->text(), "21:30");
    EXPECT_EQ(dialog_->entry_schedule_end->text(), "09:00");
    EXPECT_EQ(dialog_->entry_alert_no_picture->text(), "10");
    EXPECT_EQ(dialog_->entry_alert_no_turn->text(), "5");
    EXPECT_TRUE(dialog_->lbl_schedule_mark->isHidden());

    // Nothing is taken before the save.
    dialog_->sw_start_on_launch->click();
    EXPECT_FALSE(config()["start_on_launch"].get<bool>());

    const struct {
        const char* name;
        const char* start;
        const char* end;
        const char* no_picture;
        const char* no_turn;
        const char* message;  // under the times; "" when they are taken
        // One flag for each entry. Equal times mark both entries, since neither alone is wrong.
        bool start_marked, end_marked, no_picture_marked, no_turn_marked;
    } cases[] = {
        {"valid, a one-digit hour", "7:05", "06:30", "0", "48", "", false, false, false, false},
        {"not a time", "19時", "09:00", "10", "3", "時刻を HH:MM で入力してください", true, false,
         false, false},
        {"no minutes", "19:00", "9", "10", "3", "時刻を HH:MM で入力してください", false, true,
         false, false},
        {"equal times", "08:00", "8:00", "10", "3", "開始と終了が同じ時刻です", true, true, false,
         false},
        {"waits out of range", "19:00", "09:00", "1441", "-1", "", false, false, true, true},
        {"waits that are not whole numbers", "19:00", "09:00", "2.5", "x", "", false, false, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty map on disk, so a value that is refused must come out as
        // the default and not as that of the case before.
        write_config("{}");
        open();
        show();
        dialog_->entry_schedule_start->setText(c.start);
        dialog_->entry_schedule_end->setText(c.end);
        dialog_->entry_alert_no_picture->setText(c.no_picture);
        dialog_->entry_alert_no_turn->setText(c.no_turn);
        // A change that is valid in every case, to show that a refused entry doesn't hold back the
        // other values of the tab.
        dialog_->sw_keep_in_tray->click();
        click_save();
        const bool all_taken =
            !c.start_marked && !c.end_marked && !c.no_picture_marked && !c.no_turn_marked;
        // A value that is not taken keeps the window open with the entry marked, and keeps
        // the stored value; the others are saved.
        EXPECT_EQ(dialog_->isVisible(), !all_taken);
        EXPECT_EQ(dialog_->lbl_schedule_mark->text().toStdString(), c.message);
        EXPECT_EQ(dialog_->lbl_schedule_mark->isHidden(), std::string(c.message).empty());
        // The two times share one message line, so the style sheet of the entry tells which one is
        // marked. Each wait has a mark label of its own.
        EXPECT_EQ(!dialog_->entry_schedule_start->styleSheet().isEmpty(), c.start_marked);
        EXPECT_EQ(!dialog_->entry_schedule_end->styleSheet().isEmpty(), c.end_marked);
        EXPECT_EQ(dialog_->entry_mark(dialog_->entry_alert_no_picture)->isHidden(),
                  !c.no_picture_marked);
        EXPECT_EQ(dialog_->entry_mark(dialog_->entry_alert_no_turn)->isHidden(), !c.no_turn_marked);
        const SettingsMap saved = SettingsMap::parse(read_file(path_));
        EXPECT_TRUE(saved["keep_in_tray"].get<bool>());
        // An empty message means that both times were taken. Otherwise the file must hold the
        // defaults, 19:00 and 09:00.
        if (c.message[0] == '\0') {
            EXPECT_EQ(saved["schedule_start"],
                      c.start[1] == ':' ? std::string("0") + c.start : std::string(c.start));
            EXPECT_EQ(saved["schedule_end"], c.end);
        } else {
            EXPECT_EQ(saved["schedule_start"], "19:00");
            EXPECT_EQ(saved["schedule_end"], "09:00");
        }
        EXPECT_EQ(saved["alert_no_picture_min"],
                  c.no_picture_marked ? 10 : std::stoi(c.no_picture));
        // std::stoi runs only for a text that should be taken, so "x" is never converted. The
        // defaults are 10 for the picture and 3 for the wheel.
        EXPECT_EQ(saved["alert_no_turn_h"], c.no_turn_marked ? 3 : std::stoi(c.no_turn));
    }
}

TEST_F(SettingsDialogTest, TheLoginSwitchShowsAndChangesTheSessionsStartUpEntryAtTheSave) {
    const fs::path autostart = folder_ / "autostart";
    // Two copies of the program that share one start-up folder: each path tells its copy apart,
    // and the entry of one replaces that of the other.
    LoginStart mine(folder_ / "this copy" / "velkarin", autostart);
    LoginStart other(folder_ / "another copy" / "velkarin", autostart);
    // open() passes no LoginStart, so this builds the dialog with one. It keeps the same order,
    // the dialog gone before its store is replaced, and leaves both callbacks empty.
    const auto open_with_login = [this, &mine] {
        dialog_.reset();
        config_ = std::make_unique<ConfigManager>(path_, credentials_);
        dialog_ =
            std::make_unique<SettingsDialog>(nullptr, *config_, nullptr, nullptr, ICON, &mine);
        show();
    };

    open_with_login();
    EXPECT_FALSE(dialog_->sw_login_start->isHidden());
    EXPECT_EQ(dialog_->sw_login_start->text(), "ログイン時にVelkarinを起動する");
    EXPECT_FALSE(dialog_->sw_login_start->isChecked());
    EXPECT_TRUE(dialog_->lbl_login_note->isHidden());
    // Flipped, nothing changes before the save.
    dialog_->sw_login_start->click();
    // The switch is only a wish until the save; read() looks at the entry itself, so it shows that
    // the click alone wrote nothing.
    EXPECT_EQ(mine.read(), LoginEntry::Absent);
    click_save();
    EXPECT_EQ(mine.read(), LoginEntry::ThisCopy);
    EXPECT_FALSE(dialog_->isVisible());
    // The setting is the entry itself: nothing of it goes into the settings file.
    EXPECT_EQ(read_file(path_).find("login"), std::string::npos);

    // Another copy's entry shows as off with its line; turning the switch on replaces it.
    ASSERT_FALSE(other.add());
    // The window is built anew, since the entry was changed behind the back of the earlier one.
    open_with_login();
    EXPECT_FALSE(dialog_->sw_login_start->isChecked());
    EXPECT_EQ(dialog_->lbl_login_note->text(), "別の場所のVelkarinが登録されています");
    EXPECT_FALSE(dialog_->lbl_login_note->isHidden());
    dialog_->sw_login_start->click();
    click_save();
    EXPECT_EQ(mine.read(), LoginEntry::ThisCopy);

    // Turned off: removed.
    open_with_login();
    EXPECT_TRUE(dialog_->sw_login_start->isChecked());
    EXPECT_TRUE(dialog_->lbl_login_note->isHidden());
    dialog_->sw_login_start->click();
    click_save();
    EXPECT_EQ(mine.read(), LoginEntry::Absent);

    // A folder that cannot be made: the reason shows and the window stays open.
    fs::remove_all(autostart);
    // A plain file in the folder's place makes creating the folder fail for every user, which
    // taking away write permission would not do for root.
    std::ofstream(autostart) << "a file where the folder should be";
    open_with_login();
    dialog_->sw_login_start->click();
    click_save();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->lbl_login_note->isHidden());
    EXPECT_TRUE(dialog_->lbl_login_note->text().startsWith("自動起動に登録できません"))
        << dialog_->lbl_login_note->text().toStdString();

    // Without a start-up entry to show, no switch.
    open();
    show();
    EXPECT_TRUE(dialog_->sw_login_start->isHidden());
}

// A save parses the diameter, the marker count, the sensor size and the minimum area in this
// order. The live edits put the sensor size first, so the same bad text can hold back other values
// there.
TEST_F(SettingsDialogTest, SaveStopsAtTheFirstFailureInSaveOrder) {
    open();
    show();
    // The diameter parses first on save: its failure keeps the three later keys as they were,
    // although the sensor size text would parse.
    dialog_->entry_diameter->setText("x");
    dialog_->entry_sensor_size->setText("99");
    click_save();
    EXPECT_EQ(config()["wheel_diameter_cm"], 40.0);
    EXPECT_EQ(config()["sensor_size_px"], 150);

    // The sensor size parses third on save: a bad one keeps itself and the minimum area only.
    show();
    dialog_->entry_diameter->setText("42");
    dialog_->entry_marker_count->setText("6");
    dialog_->entry_sensor_size->setText("0");
    dialog_->entry_min_area->setText("70");
    click_save();
    // 42 and 6 stand before the bad sensor size and are taken. 70 would parse, but it comes after
    // it and is never reached.
    EXPECT_EQ(config()["wheel_diameter_cm"], 42.0);
    EXPECT_EQ(config()["marker_count"], 6);
    EXPECT_EQ(config()["sensor_size_px"], 150);
    EXPECT_EQ(config()["min_blob_area"], 50);
}

TEST_F(SettingsDialogTest, SavingWithAnEmptyMarkerCountKeepsTheMapsLaterValues) {
    open();
    show();
    // An earlier live edit of the sensor size ...
    dialog_->entry_sensor_size->clear();
    // Typed with keys, so the value goes into the map, unlike the 130 put in by code further down.
    type(dialog_->entry_sensor_size, "120");
    ASSERT_EQ(config()["sensor_size_px"], 120);
    // ... then texts that were never taken live.
    dialog_->entry_diameter->setText("55.5");
    dialog_->entry_marker_count->clear();
    dialog_->entry_sensor_size->setText("130");
    dialog_->entry_min_area->setText("77");
    click_save();
    const SettingsMap saved = SettingsMap::parse(read_file(path_));
    // The diameter is parsed before the empty marker count and is saved. Everything from the
    // marker count on comes from the map, so the sensor size is the live 120 and not the 130 in
    // its entry.
    EXPECT_EQ(saved["wheel_diameter_cm"], 55.5);
    EXPECT_EQ(saved["marker_count"], 2);
    EXPECT_EQ(saved["sensor_size_px"], 120);
    EXPECT_EQ(saved["min_blob_area"], 50);
}

TEST_F(SettingsDialogTest, SlidersSwitchesAndDetectModeEditLive) {
    open();
    show();
    // One step up from the default of 200. Keys move a slider by exactly one step, which a drag
    // with the mouse would not promise.
    QTest::keyClick(dialog_->slider_thresh, Qt::Key_Right);
    EXPECT_EQ(dialog_->lbl_thresh_val->text(), "値: 201");
    EXPECT_EQ(config()["threshold"], 201);
    QTest::keyClick(dialog_->slider_interval, Qt::Key_Left);
    EXPECT_EQ(dialog_->lbl_interval_val->text(), "値: 29 ms");
    EXPECT_EQ(config()["min_interval_ms"], 29);
    QTest::keyClick(dialog_->slider_ratio, Qt::Key_Home);
    EXPECT_EQ(dialog_->lbl_ratio_val->text(), "値: 0 %");
    EXPECT_EQ(config()["min_area_ratio"], 0);

    // The switches get real mouse clicks below, so their tab is brought to the front first.
    dialog_->tabview->setCurrentWidget(dialog_->tab_image);
    QApplication::processEvents();
    const struct {
        SwitchButton* sw;
        const char* key;
    } switches[] = {{dialog_->sw_test_mode, "test_mode"},
                    {dialog_->sw_show_fps, "show_fps"},
                    {dialog_->sw_dilation, "use_dilation"},
                    {dialog_->sw_hq_resize, "high_quality_resize"}};
    // All four are off by default, so the first click must store true and the second one false.
    for (const auto& s : switches) {
        QTest::mouseClick(s.sw, Qt::LeftButton);
        EXPECT_EQ(config()[s.key], true) << s.key;
        QTest::mouseClick(s.sw, Qt::LeftButton);
        EXPECT_EQ(config()[s.key], false) << s.key;
    }

    QTest::mouseClick(dialog_->var_detect_mode.button("black_tape"), Qt::LeftButton);
    EXPECT_EQ(config()["detect_mode"], "black_tape");
    EXPECT_EQ(dialog_->var_detect_mode.get(), "black_tape");
    // Live edits stay in the map: no file has appeared and neither callback has run.
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(events_.empty());
}

TEST_F(SettingsDialogTest, ConnectionWidgetsHaveNoLiveEffect) {
    open();
    show();
    QTest::mouseClick(dialog_->var_transport.button("udp"), Qt::LeftButton);
    QTest::mouseClick(dialog_->var_conn_mode.button("custom"), Qt::LeftButton);
    type(dialog_->entry_url, "rtsp://cam/2");
    EXPECT_EQ(dialog_->var_transport.get(), "udp");
    // The widgets have changed, but the map still holds the defaults. A half-typed address or a
    // camera type under trial therefore doesn't reach the map before the save.
    EXPECT_EQ(config()["rtsp_transport"], "tcp");
    EXPECT_EQ(config()["connection_mode"], "tapo");
    EXPECT_EQ(config()["custom_url"], "0");
    // Selecting the camera type switches the frames at once.
    EXPECT_TRUE(dialog_->frame_tapo->isHidden());
    EXPECT_FALSE(dialog_->frame_custom->isHidden());
    QTest::mouseClick(dialog_->var_conn_mode.button("tapo"), Qt::LeftButton);
    EXPECT_FALSE(dialog_->frame_tapo->isHidden());
    EXPECT_TRUE(dialog_->frame_custom->isHidden());
}

TEST_F(SettingsDialogTest, ClosingKeepsLiveEditsAndLeavesTheFileAlone) {
    write_config(R"({"threshold": 180})");
    open();
    // Taken after open(), so the comparison below covers showing, editing and closing.
    const std::string file_before = read_file(path_);
    show();
    QTest::keyClick(dialog_->slider_thresh, Qt::Key_Right);
    ASSERT_EQ(config()["threshold"], 181);
    dialog_->close();  // the close button: hides, never destroys
    EXPECT_FALSE(dialog_->isVisible());
    // Closing runs only the close callback; without "save" in the list, nothing was handed on as
    // saved.
    EXPECT_EQ(events_, std::vector<std::string>{"close"});
    EXPECT_EQ(config()["threshold"], 181);
    EXPECT_EQ(read_file(path_), file_before);
    show();  // the live edit, already in the map, reappears
    EXPECT_EQ(dialog_->slider_thresh->value(), 181);
}

TEST_F(SettingsDialogTest, UnsavedConnectionEditsAreGoneAtTheNextShow) {
    write_config(R"({"tapo_ip": "192.168.0.20"})");
    open();
    show();
    // Connection edits live in the widgets alone, so the next show, which loads from the map,
    // overwrites them. Live edits such as the threshold survive because they are in the map.
    dialog_->entry_ip->clear();
    type(dialog_->entry_ip, "10.1.1.1");
    QTest::mouseClick(dialog_->var_transport.button("udp"), Qt::LeftButton);
    dialog_->close();
    show();
    EXPECT_EQ(dialog_->entry_ip->text(), "192.168.0.20");
    EXPECT_TRUE(dialog_->var_transport.button("tcp")->isChecked());

    // Showing while visible reloads as well.
    type(dialog_->entry_ip, "9");
    // Typing has added a 9 to the address; the reload has to remove it although the window was
    // never closed.
    show();
    EXPECT_EQ(dialog_->entry_ip->text(), "192.168.0.20");
}

TEST_F(SettingsDialogTest, SaveWritesFileAndCredentialStoreThenCallsBackAndHides) {
    open();
    show();
    dialog_->entry_ip->clear();
    type(dialog_->entry_ip, " 192.168.0.30 ");
    dialog_->entry_user->clear();
    type(dialog_->entry_user, "viewer");
    type(dialog_->entry_pass, "s3cret");
    QTest::mouseClick(dialog_->var_transport.button("udp"), Qt::LeftButton);
    dialog_->entry_url->setText("rtsp://other/1");  // a field of the hidden frame
    // End moves the slider to its maximum, which the file below shows as 100.
    QTest::keyClick(dialog_->slider_interval, Qt::Key_End);
    const std::string printed = click_save();

    EXPECT_EQ(printed, "");
    // The save callback comes before the close callback, so whoever handles the closing already
    // has the saved values.
    EXPECT_EQ(events_, (std::vector<std::string>{"save", "close"}));
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(credentials_.password, "s3cret");
    // The callback gets the whole map, password included. The password is kept out of the file
    // only, as the checks below show.
    EXPECT_EQ(saved_, config());
    EXPECT_EQ(saved_["tapo_password"], "s3cret");

    const std::string file = read_file(path_);
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    const SettingsMap on_disk = SettingsMap::parse(file);
    EXPECT_EQ(on_disk["connection_mode"], "tapo");
    EXPECT_EQ(on_disk["tapo_ip"], " 192.168.0.30 ");  // taken as typed
    EXPECT_EQ(on_disk["tapo_user"], "viewer");
    EXPECT_EQ(on_disk["custom_url"], "rtsp://other/1");
    EXPECT_EQ(on_disk["rtsp_transport"], "udp");
    EXPECT_EQ(on_disk["min_interval_ms"], 100);
    EXPECT_EQ(on_disk["wheel_diameter_cm"], 40.0);
    // Looked up in the text, because comparing the parsed number with 40.0 doesn't show whether
    // the point was written.
    EXPECT_NE(file.find("\"wheel_diameter_cm\": 40.0,"), std::string::npos);
    EXPECT_FALSE(on_disk.contains("tapo_password"));
    // The test began without a file and changed only a few values, so the save writes the keys it
    // never touched as well. Adding a setting to the file changes this count.
    EXPECT_EQ(on_disk.size(), 29u);
}

TEST_F(SettingsDialogTest, AutoReconnectSwitchIsSavedWithTheConnectionValues) {
    // A file of the earlier version, without the key: the switch is off.
    write_config(R"({"use_dilation": true})");
    open();
    show();
    EXPECT_FALSE(dialog_->sw_auto_reconnect->isChecked());

    // Flipping it changes nothing until the save, like the other connection values.
    QTest::mouseClick(dialog_->sw_auto_reconnect, Qt::LeftButton);
    ASSERT_TRUE(dialog_->sw_auto_reconnect->isChecked());
    // The image switches go live when clicked, but this one belongs to the connection values and
    // leaves the map alone.
    EXPECT_EQ(config()["auto_reconnect"], false);
    dialog_->close();
    show();
    // The click never reached the map, so the reload at show() has put the switch back to off.
    EXPECT_FALSE(dialog_->sw_auto_reconnect->isChecked());

    QTest::mouseClick(dialog_->sw_auto_reconnect, Qt::LeftButton);
    click_save();
    EXPECT_EQ(config()["auto_reconnect"], true);
    EXPECT_EQ(saved_["auto_reconnect"], true);
    const std::string file = read_file(path_);
    // Checks the layout as well as the value: an indent of four spaces, and the new key on the
    // line right after use_dilation.
    EXPECT_NE(file.find("    \"use_dilation\": true,\n    \"auto_reconnect\": true,\n"),
              std::string::npos)
        << file;

    // Read back by a new store and window; switched off and saved again.
    open();
    // open() has built a new store, so the switch can only be on because the file says so.
    show();
    EXPECT_TRUE(dialog_->sw_auto_reconnect->isChecked());
    QTest::mouseClick(dialog_->sw_auto_reconnect, Qt::LeftButton);
    click_save();
    EXPECT_EQ(SettingsMap::parse(read_file(path_))["auto_reconnect"], false);
}

// An input method's commit and a paste change the text without a key release.
TEST_F(SettingsDialogTest, EditsWithoutAKeyReleaseAreTakenLive) {
    open();
    show();
    // With the old text selected, the commit replaces it; otherwise the digits would be added to
    // what is there.
    dialog_->entry_diameter->selectAll();
    QInputMethodEvent commit;
    commit.setCommitString("\uFF15\uFF10");  // full-width 50, as a Japanese input method gives it
    // sendEvent() delivers the event before it returns, so the text and the map can be checked at
    // once.
    QApplication::sendEvent(dialog_->entry_diameter, &commit);
    EXPECT_EQ(dialog_->entry_diameter->text(), "\uFF15\uFF10");
    EXPECT_EQ(config()["wheel_diameter_cm"], 50.0);

    QApplication::clipboard()->setText("7");
    // Some platforms have no working clipboard. The input method's part has been checked by then,
    // and only the paste is skipped.
    if (QApplication::clipboard()->text() != "7")
        GTEST_SKIP() << "no clipboard on this platform";
    dialog_->entry_marker_count->selectAll();
    dialog_->entry_marker_count->paste();
    EXPECT_EQ(config()["marker_count"], 7);
}

// The colour of an entry's border, read from its rendering.
static QColor border_colour(QLineEdit& entry) {
    const QImage image = entry.grab().toImage();
    // The leftmost pixel at half height lies on the border, clear of the rounded corners and of
    // the text.
    return image.pixelColor(0, image.height() / 2);
}

TEST_F(SettingsDialogTest, EntriesThatDoNotParseAreMarkedAndASaveKeepsTheWindowOpen) {
    open();
    show();
    // Kept to show later that a mended entry gets its usual border back, and not merely one that
    // isn't red.
    const QColor normal_border = border_colour(*dialog_->entry_diameter);
    const auto marked = [this](QLineEdit* entry) {
        // isHidden() works while another tab is in front, where isVisible() would be false for a
        // mark that is set.
        return !dialog_->entry_mark(entry)->isHidden();
    };
    for (QLineEdit* entry : {dialog_->entry_diameter, dialog_->entry_marker_count,
                             dialog_->entry_sensor_size, dialog_->entry_min_area})
        EXPECT_FALSE(marked(entry));

    // "40cm": the diameter is marked from the "c" on; the marker count parses, but the live
    // edits stop at the diameter, as ever.
    dialog_->entry_diameter->clear();
    type(dialog_->entry_diameter, "40cm");
    dialog_->entry_marker_count->clear();
    type(dialog_->entry_marker_count, "4");
    EXPECT_TRUE(marked(dialog_->entry_diameter));
    EXPECT_EQ(dialog_->entry_mark(dialog_->entry_diameter)->text(), "数値を入力してください");
    EXPECT_EQ(border_colour(*dialog_->entry_diameter), named_color("red"));
    // An entry is marked for its own text only. The marker count is held back by the diameter but
    // parses, so it gets no mark.
    EXPECT_FALSE(marked(dialog_->entry_marker_count));
    EXPECT_NE(border_colour(*dialog_->entry_marker_count), named_color("red"));
    EXPECT_EQ(config()["marker_count"], 2);
    dialog_->tabview->setCurrentWidget(dialog_->tab_measure);
    EXPECT_FALSE(velkarin::testing::save_screenshot(*dialog_, "settings_entry_marked").isEmpty());

    // The save writes what parsed before the diameter (nothing) and stays open with the mark.
    click_save();
    // The save callback runs even with a bad entry; "close" is missing because the window stays
    // open for the user to mend it.
    EXPECT_EQ(events_, std::vector<std::string>{"save"});
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(marked(dialog_->entry_diameter));
    const SettingsMap saved = SettingsMap::parse(read_file(path_));
    EXPECT_EQ(saved["wheel_diameter_cm"], 40.0);
    EXPECT_EQ(saved["marker_count"], 2);

    // Mended, the mark goes at once and the next save closes the window.
    QTest::keyClick(dialog_->entry_diameter, Qt::Key_Backspace);
    QTest::keyClick(dialog_->entry_diameter, Qt::Key_Backspace);
    EXPECT_EQ(dialog_->entry_diameter->text(), "40");
    EXPECT_FALSE(marked(dialog_->entry_diameter));
    EXPECT_EQ(border_colour(*dialog_->entry_diameter), normal_border);
    // The release of the Backspace key parses all the entries, so the 4 that had been waiting
    // behind the diameter is taken without being touched again.
    EXPECT_EQ(config()["marker_count"], 4);
    click_save();
    EXPECT_EQ(events_, (std::vector<std::string>{"save", "save", "close"}));
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(SettingsMap::parse(read_file(path_))["marker_count"], 4);

    // Every show starts without marks.
    dialog_->entry_min_area->setText("-1");
    click_save();
    EXPECT_TRUE(marked(dialog_->entry_min_area));
    // The -1 was never taken, so the reload puts the map's value back and the mark goes with the
    // bad text.
    show();
    EXPECT_FALSE(marked(dialog_->entry_min_area));
}

TEST_F(SettingsDialogTest, SaveRewritesAnIntegerDiameterAsADecimal) {
    write_config(R"({"wheel_diameter_cm": 40, "extra": [1, {"a": "b"}]})");
    open();
    show();
    click_save();
    const std::string file = read_file(path_);
    // The text is searched because the point is what matters: the save reads the entry's "40" as a
    // decimal and writes 40.0.
    EXPECT_NE(file.find("\"wheel_diameter_cm\": 40.0,"), std::string::npos) << file;
    // A key that the program doesn't know passes through load and save with its nested values
    // unchanged.
    EXPECT_EQ(SettingsMap::parse(file)["extra"], SettingsMap::parse(R"([1, {"a": "b"}])"));
}

TEST_F(SettingsDialogTest, ThresholdAboveTheSliderShowsInTheLabelAndSavesTheSliderValue) {
    write_config(R"({"threshold": 300})");
    open();
    show();
    // The label shows the number from the map, while the slider can go no further than 255. The
    // map keeps 300 until the save, which takes the slider's position.
    EXPECT_EQ(dialog_->lbl_thresh_val->text(), "値: 300");
    EXPECT_EQ(dialog_->slider_thresh->value(), 255);
    EXPECT_EQ(config()["threshold"], 300);
    click_save();
    EXPECT_EQ(config()["threshold"], 255);
    EXPECT_EQ(SettingsMap::parse(read_file(path_))["threshold"], 255);
}

TEST_F(SettingsDialogTest, AValueOfTheWrongKindShowsTheDefault) {
    // A text for a number, a truth value for a count and a number for a text: each is ignored in
    // favour of the default, 200, 2 and "admin".
    write_config(R"({"threshold": "bright", "marker_count": true, "tapo_user": 7})");
    open();
    show();
    EXPECT_EQ(dialog_->lbl_thresh_val->text(), "値: 200");
    EXPECT_EQ(dialog_->slider_thresh->value(), 200);
    EXPECT_EQ(dialog_->entry_marker_count->text(), "2");
    EXPECT_EQ(dialog_->entry_user->text(), "admin");
}

// What the window shows is what the program uses (the typed reads), for every key of the file.
TEST_F(SettingsDialogTest, ShowsTheValuesThatTheProgramUses) {
    // 4.0 and 120.0 are whole and count as 4 and 120. The sensor size of 0 and the area of -1 are
    // out of range and 7.5 is not whole, so these three give their defaults of 150, 50 and 5.
    write_config(R"({"marker_count": 4.0, "threshold": 120.0, "sensor_size_px": 0,
                     "min_blob_area": -1, "min_area_ratio": 7.5, "min_interval_ms": 150,
                     "wheel_diameter_cm": 35})");
    open();
    show();
    const SettingsMap& m = config();
    EXPECT_EQ(dialog_->entry_marker_count->text(), "4");
    // setting_int() and setting_double() are the typed reads; comparing them with the widget line
    // by line keeps the window and the program from drifting apart.
    EXPECT_EQ(setting_int(m, "marker_count"), 4);
    EXPECT_EQ(dialog_->lbl_thresh_val->text(), "値: 120");
    EXPECT_EQ(dialog_->slider_thresh->value(), 120);
    EXPECT_EQ(setting_int(m, "threshold"), 120);
    EXPECT_EQ(dialog_->entry_sensor_size->text(), "150");
    EXPECT_EQ(setting_int(m, "sensor_size_px"), 150);
    EXPECT_EQ(dialog_->entry_min_area->text(), "50");
    EXPECT_EQ(setting_int(m, "min_blob_area"), 50);
    EXPECT_EQ(dialog_->lbl_ratio_val->text(), "値: 5 %");
    EXPECT_EQ(setting_int(m, "min_area_ratio"), 5);
    // A valid value beyond the slider is used and shown in the label.
    EXPECT_EQ(dialog_->lbl_interval_val->text(), "値: 150 ms");
    EXPECT_EQ(dialog_->slider_interval->value(), 100);
    EXPECT_EQ(setting_int(m, "min_interval_ms"), 150);
    EXPECT_EQ(dialog_->entry_diameter->text(), "35");
    EXPECT_EQ(setting_double(m, "wheel_diameter_cm"), 35.0);
}

TEST_F(SettingsDialogTest, UnknownCameraTypeSelectsNoButtonAndIsSavedBackUnchanged) {
    write_config(R"({"connection_mode": "onvif", "detect_mode": 5})");
    open();
    show();
    EXPECT_FALSE(dialog_->var_conn_mode.button("tapo")->isChecked());
    EXPECT_FALSE(dialog_->var_conn_mode.button("custom")->isChecked());
    // With the unknown type "onvif" the window shows the custom camera's frame, although that
    // button isn't selected either.
    EXPECT_TRUE(dialog_->frame_tapo->isHidden());
    EXPECT_FALSE(dialog_->frame_custom->isHidden());
    // A detect mode that is no text is the default one, for the window as for detection.
    EXPECT_TRUE(dialog_->var_detect_mode.button("reflective")->isChecked());
    EXPECT_FALSE(dialog_->var_detect_mode.button("black_tape")->isChecked());
    click_save();
    SettingsMap on_disk = SettingsMap::parse(read_file(path_));
    // No button was selected, so the save must write the unknown type back and not turn it into
    // one of the two it knows. The detect mode had already fallen back to a button, and that
    // button's value is saved.
    EXPECT_EQ(on_disk["connection_mode"], "onvif");
    EXPECT_EQ(on_disk["detect_mode"], "reflective");

    // Once the user selects a button, its value is saved.
    show();
    QTest::mouseClick(dialog_->var_conn_mode.button("tapo"), Qt::LeftButton);
    click_save();
    on_disk = SettingsMap::parse(read_file(path_));
    EXPECT_EQ(on_disk["connection_mode"], "tapo");
}

TEST_F(SettingsDialogTest, FailedFileWriteStillCallsBackHidesAndKeepsTheValues) {
    // The folder doesn't exist and the save doesn't create it, so the write has to fail.
    open(folder_ / "missing-folder" / "config.json");
    show();
    dialog_->entry_diameter->setText("50");
    const std::string printed = click_save();
    EXPECT_EQ(printed.rfind("Config save error: ", 0), 0u) << printed;
    // A failed write is reported on the console but doesn't keep the window open, unlike an entry
    // that is refused. The values stay in the map for the running program.
    EXPECT_EQ(events_, (std::vector<std::string>{"save", "close"}));
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(config()["wheel_diameter_cm"], 50.0);
}

// ---------------------------------------------------------------------------------------------
// The phone tab.

namespace {

// The phone page as the tab sees it: a token that a renewal replaces, and the page's state.
class FakePhoneLink : public PhoneLink {
public:
    // Returns a reference to the member that renew_token() overwrites, so text from an earlier
    // call changes with a renewal unless it was copied.
    const std::string& token() override { return token_; }
    bool token_kept() override { return kept; }
    void renew_token() override {
        ++renewals;
        // The counter goes into the token, so the first renewal gives "token-1" and a link shows
        // which token it was built from.
        token_ = "token-" + std::to_string(renewals);
    }
    std::string failure() const override { return failure_text; }

    bool kept = true;
    std::string failure_text;
    int renewals = 0;

private:
    std::string token_ = "token-0";
};

// The entry with true is the one the tests expect as the default choice. It stands second, so
// simply taking the first address would fail.
const std::vector<Ipv4Address> MACHINE{
    {"172.17.0.1", "docker0", false},
    {"192.168.1.20", "wlan0", true},
};

// The text that zbarimg reads from the image's QR code.
std::string decode_qr(const QImage& image, const fs::path& folder) {
    const fs::path file = folder / "qr.png";
    image.save(QString::fromStdString(file.string()));
    QProcess zbar;
    // --raw leaves out the prefix that names the kind of code, and -q the statistics, so only the
    // text of the code and a line end remain.
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(file.string())});
    zbar.waitForFinished(20000);
    // If zbarimg can't be started, the output is empty and the comparison with the link fails.
    return zbar.readAllStandardOutput().trimmed().toStdString();
}

}  // namespace

TEST_F(SettingsDialogTest, PhoneTabShowsItsTextsAndTheDefaultChoiceWithTheLinkAndItsQrCode) {
    FakePhoneLink link;
    open(path_, &link, MACHINE);
    show();
    PhoneTab& tab = *dialog_->tab_phone;
    EXPECT_EQ(dialog_->tabview->tabText(4), "スマホ表示");
    EXPECT_EQ(tab.sw_web->text(), "スマホから見られるようにする");
    EXPECT_FALSE(tab.sw_web->isChecked());
    EXPECT_EQ(tab.entry_port->text(), "8765");
    EXPECT_EQ(tab.btn_renew->text(), "URLを作り直す");
    // The two addresses of the machine stand between two fixed entries: all addresses first, this
    // computer only last.
    ASSERT_EQ(tab.combo_address->count(), 4);
    EXPECT_EQ(tab.combo_address->itemText(0), "すべて");
    EXPECT_EQ(tab.combo_address->itemText(1), "172.17.0.1 (docker0)");
    EXPECT_EQ(tab.combo_address->itemText(3), "このコンピューターのみ (127.0.0.1)");
    // Nothing saved: the private address of the default route.
    EXPECT_EQ(tab.chosen_address(), "192.168.1.20");
    EXPECT_EQ(tab.link_text(), "http://192.168.1.20:8765/?t=token-0");
    EXPECT_EQ(tab.lbl_url->text().toStdString(), tab.link_text());
    EXPECT_TRUE(tab.lbl_note->isHidden());
    // Reading the picture back with another program shows that the code can be scanned and holds
    // the same link as the label.
    EXPECT_EQ(decode_qr(tab.lbl_qr->pixmap().toImage(), folder_), tab.link_text());

    // Every address: the link names the default route's address.
    tab.combo_address->setCurrentIndex(0);
    EXPECT_EQ(tab.link_text(), "http://192.168.1.20:8765/?t=token-0");
    tab.combo_address->setCurrentIndex(3);
    EXPECT_EQ(tab.link_text(), "http://127.0.0.1:8765/?t=token-0");
}

TEST_F(SettingsDialogTest, PhoneTabRenewsTheTokenAtOnceAndSavesItsValuesWithTheSave) {
    FakePhoneLink link;
    open(path_, &link, MACHINE);
    show();
    PhoneTab& tab = *dialog_->tab_phone;
    QTest::mouseClick(tab.btn_renew, Qt::LeftButton);
    EXPECT_EQ(link.renewals, 1);
    // The link and the code have to change together with the token; a code still showing the old
    // token would send the phone to a link that no longer matches.
    EXPECT_EQ(tab.link_text(), "http://192.168.1.20:8765/?t=token-1");
    EXPECT_EQ(decode_qr(tab.lbl_qr->pixmap().toImage(), folder_), tab.link_text());
    // The renewal saves nothing: the other values wait for the save.
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(fs::exists(path_));

    QTest::mouseClick(tab.sw_web, Qt::LeftButton);
    tab.entry_port->clear();
    type(tab.entry_port, "9000");
    // The link follows the typed port at once, although the port is stored only at the save.
    EXPECT_EQ(tab.link_text(), "http://192.168.1.20:9000/?t=token-1");
    tab.combo_address->setCurrentIndex(0);
    click_save();
    EXPECT_EQ(events_, (std::vector<std::string>{"save", "close"}));
    const SettingsMap on_disk = SettingsMap::parse(read_file(path_));
    EXPECT_EQ(on_disk["web_enabled"], true);
    EXPECT_EQ(on_disk["web_port"], 9000);
    // The entry for all addresses is stored as 0.0.0.0.
    EXPECT_EQ(on_disk["web_address"], "0.0.0.0");
    // The token must not end up in the settings file, neither the first one nor the renewed one.
    EXPECT_EQ(read_file(path_).find("token-"), std::string::npos);
}

TEST_F(SettingsDialogTest, PhoneTabPortEntryIsMarkedOutsideItsRangeAndKeepsTheWindowOpen) {
    // 1024 and 65535 are the ends of the range, each tried together with its neighbour outside.
    // The rest are texts that are empty, not whole or not numbers.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {{"1024", true},   {"65535", true}, {"1023", false}, {"65536", false},
                 {"80", false},    {"", false},     {"8x", false},   {"8765.5", false},
                 {"-8765", false}, {"12345", true}};
    FakePhoneLink link;
    for (const auto& c : cases) {
        events_.clear();
        write_config("{}");
        open(path_, &link, MACHINE);
        show();
        // The checks below use isVisible(), which is true only for widgets on the tab in front.
        dialog_->tabview->setCurrentIndex(4);
        PhoneTab& tab = *dialog_->tab_phone;
        tab.entry_port->selectAll();
        // Emptied with a key, so the edit is noticed even in the case of the empty text, where
        // type() sends no key at all.
        QTest::keyClick(tab.entry_port, Qt::Key_Delete);
        type(tab.entry_port, c.text);
        EXPECT_EQ(tab.lbl_port_mark->isVisible(), !c.taken) << c.text;
        // A port that is refused leaves no link and no code, so nothing can be scanned that leads
        // nowhere.
        EXPECT_EQ(tab.link_text().empty(), !c.taken) << c.text;
        EXPECT_EQ(tab.lbl_qr->isVisible(), c.taken) << c.text;
        click_save();
        EXPECT_EQ(dialog_->isVisible(), !c.taken) << c.text;
        // A refused port keeps the stored 8765. std::stoi runs only for texts that are taken, so
        // "" and "8x" never reach it.
        EXPECT_EQ(config()["web_port"], c.taken ? std::stoi(c.text) : 8765) << c.text;
    }
    // The last case was taken, so the mark is hidden here; its text can be read all the same.
    EXPECT_EQ(dialog_->tab_phone->lbl_port_mark->text(),
              "1024 から 65535 までの整数を入力してください");
}

TEST_F(SettingsDialogTest, PhoneTabTakesASavedAddressAndFallsBackToAllWhenItIsGone) {
    const struct {
        const char* saved;
        const char* chosen;
    } cases[] = {{"172.17.0.1", "172.17.0.1"},
                 {"127.0.0.1", "127.0.0.1"},
                 {"0.0.0.0", "0.0.0.0"},
                 {"10.1.2.3", "0.0.0.0"}};
    FakePhoneLink link;
    for (const auto& c : cases) {
        write_config(std::string(R"({"web_enabled": true, "web_address": ")") + c.saved + "\"}");
        open(path_, &link, MACHINE);
        show();
        EXPECT_EQ(dialog_->tab_phone->chosen_address(), c.chosen) << c.saved;
        EXPECT_TRUE(dialog_->tab_phone->sw_web->isChecked());
    }
}

TEST_F(SettingsDialogTest, PhoneTabShowsTheFailureAndATokenThatIsNotKept) {
    FakePhoneLink link;
    link.kept = false;
    link.failure_text = "スマホ表示を開始できません: ポート 8765 は使用中です";
    // No addresses at all, as on a machine without a network.
    open(path_, &link, {});
    show();
    dialog_->tabview->setCurrentIndex(4);
    PhoneTab& tab = *dialog_->tab_phone;
    EXPECT_TRUE(tab.lbl_note->isVisible());
    // Both notes share one label, the failure first and the token that isn't kept on the second
    // line.
    EXPECT_EQ(tab.lbl_note->text(),
              "スマホ表示を開始できません: ポート 8765 は使用中です\n"
              "URLを保存できません: 再起動するとURLが変わります");
    EXPECT_EQ(tab.lbl_note->palette().color(QPalette::WindowText), named_color("red"));
    // Without a private address on a default route: the loopback address.
    EXPECT_EQ(tab.link_text(), "http://127.0.0.1:8765/?t=token-0");
    EXPECT_FALSE(
        velkarin::testing::save_screenshot(*dialog_, "settings_tab_phone_failed").isEmpty());
}

TEST_F(SettingsDialogTest, PhoneTabWithoutAPageHidesTheLink) {
    // open() without a link passes a null PhoneLink, so there is no token to build a link from.
    open();
    show();
    PhoneTab& tab = *dialog_->tab_phone;
    dialog_->tabview->setCurrentIndex(4);
    EXPECT_TRUE(tab.lbl_url->isHidden());
    EXPECT_TRUE(tab.lbl_qr->isHidden());
    EXPECT_TRUE(tab.btn_renew->isHidden());
    EXPECT_TRUE(tab.link_text().empty());
    // The switch stays usable without a page, so the setting can still be changed and saved.
    EXPECT_TRUE(tab.sw_web->isVisible());
}

TEST_F(SettingsDialogTest, TabBarFitsTheWindowWithAllFiveTabs) {
    open();
    show();
    const QTabBar* bar = dialog_->tabview->tabBar();
    ASSERT_EQ(bar->count(), 5);
    const QRect last = bar->tabRect(bar->count() - 1);
    // Measured in the dialog's coordinates, because the bar itself could reach past the window's
    // edge.
    EXPECT_LE(bar->mapTo(dialog_.get(), last.bottomRight()).x(), dialog_->width());
    // Measured in the bar's own coordinates: a last tab that ends beyond the bar would be cut off
    // or need scroll buttons.
    EXPECT_LE(last.right(), bar->width());
    for (int i = 0; i < bar->count(); ++i)
        EXPECT_FALSE(bar->tabRect(i).isEmpty()) << i;
}
