// Automatic reconnection in the main window, offscreen, with the window's clock moved by hand
// and the retry timer fired by the test: a short local video whose end loses the signal stands
// in for a camera that drops out, and plays again from its start when a try reopens it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest/QTest>

#include "main_app_fixture.h"
#include "windows/look/look_and_feel.h"
#include "windows/main/video_frame.h"

using namespace velkarin;
using velkarin::testing::MainAppFixture;
using velkarin::testing::ModalBoxWatcher;
using velkarin::testing::StdoutCapture;

namespace {

const char* const NOTICE = "接続が切れました — 再接続を待っています";

class Reconnect : public MainAppFixture {
protected:
    // A still wheel, no marker in the region, for 1.5 s at 10 frames a second.
    void write_short_video_config(bool auto_reconnect) {
        write_config({{"connection_mode", "custom"},
                      {"custom_url", wheel_video("short",
                                                 "--size 320x240 --fps 10 --markers 2 "
                                                 "--profile stop:1.5")
                                         .string()},
                      {"auto_reconnect", auto_reconnect}});
    }
    // Starts a measurement, counts `entries` once the first picture is in, and waits until the
    // video's end has lost the signal.
    void measure_until_lost(int entries) {
        const std::size_t before = app->processed.size();
        QTest::mouseClick(app->btn_start, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return app->processed.size() > before; }, 10000));
        feed_entries(entries);
        ASSERT_TRUE(wait_for([&] { return waiting(); }, 10000)) << status();
    }
    bool waiting() const { return status().starts_with("状態: 再接続待ち ("); }
    std::string status() const { return app->lbl_status->text().toStdString(); }
    // Lets the waiting try start, as the retry timer does when it fires.
    void fire_retry_timer() {
        ASSERT_TRUE(app->wheel().retry_pending());
        app->wheel().retry_due();
    }
};

}  // namespace

TEST_F(Reconnect, AnOutageSavesTheGainsWaitsRetriesAndCountsOnWithoutABox) {
    write_short_video_config(true);
    make_app().show();
    ModalBoxWatcher watcher;
    StdoutCapture out;
    const double started = now;
    measure_until_lost(2);
    std::string console = out.take();

    // The outage: the gains saved at once, no box, the wait in orange over the last picture.
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->btn_start->text(), "測定停止");
    const auto lost = console.find("接続が切れました: 映像信号が途絶えました\n");
    ASSERT_NE(lost, std::string::npos) << console;
    EXPECT_NE(console.find("履歴保存: 回転数+1.0, 距離+1.26m\n", lost), std::string::npos)
        << console;
    ASSERT_EQ(history_records().size(), 1u);
    EXPECT_EQ(history_records()[0]["rotations"], 1.0);
    EXPECT_TRUE(QRegularExpression(R"(^状態: 再接続待ち \(1回目, \d\d:\d\d:\d\dに再試行\)$)")
                    .match(app->lbl_status->text())
                    .hasMatch())
        << status();
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("orange"));
    EXPECT_EQ(app->frame_video->notice(), NOTICE);
    EXPECT_FALSE(app->frame_video->shown_image().isNull());
    EXPECT_TRUE(app->label_video->text().isEmpty());
    EXPECT_FALSE(app->wheel().loop_pending());
    EXPECT_EQ(app->lbl_sensor->text(), "2 回");

    // The try reopens the source; its first picture, 5 s into the outage, ends it. The clock
    // moves before the try: the new worker stamps its first picture as soon as it arrives.
    now += 5.0;
    StdoutCapture try_out;
    const CaptureWorker* failed = app->wheel().worker();
    const std::size_t processed = app->processed.size();
    fire_retry_timer();
    // The try's state until its first picture; on a busy machine the new worker's first picture
    // may already have come within the try's own step, which then shows it.
    if (app->processed.size() == processed) {
        EXPECT_EQ(status(), "状態: 再接続中... (1回目)");
        EXPECT_EQ(text_colour(*app->lbl_status), named_color("orange"));
        EXPECT_EQ(app->frame_video->notice(), NOTICE);
    }
    EXPECT_NE(app->wheel().worker(), failed);
    EXPECT_TRUE(app->wheel().loop_pending());
    ASSERT_TRUE(wait_for([&] { return app->processed.size() > processed; }, 10000));
    console = try_out.take();
    EXPECT_NE(console.find("再接続を試みます (1回目)\n"), std::string::npos) << console;
    EXPECT_NE(console.find("再接続しました: 切断時間 0分"), std::string::npos) << console;
    EXPECT_EQ(app->frame_video->notice(), "");
    // Counting goes on after a new wait for a clear region and warm-up; the start stays.
    EXPECT_EQ(app->wheel().counting().measurement_start_time, started);
    EXPECT_EQ(app->wheel().counting().warmup_start_time, now);
    EXPECT_TRUE(status().starts_with("状態: 準備中... | FPS: ")) << status();
    feed_entries(1);
    EXPECT_EQ(app->lbl_sensor->text(), "3 回");

    // The video ends again: a second outage. Stopping during its wait ends the measurement at
    // once and saves what was counted since the first.
    ASSERT_TRUE(wait_for([&] { return waiting(); }, 10000)) << status();
    EXPECT_EQ(history_records().size(), 2u);
    now += 30.0;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_FALSE(app->wheel().retry_pending());
    EXPECT_EQ(app->frame_video->notice(), "");
    EXPECT_EQ(app->label_video->text(), "停止中 (Ready)");
    // The two outages lasted 5 s and 30 s on the window's clock.
    EXPECT_EQ(status(), "状態: 停止 (待機中) | 切断 2回 (合計 0分)");
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("gray"));
    EXPECT_EQ(app->wheel().reconnection().summary().seconds, 5.0 + 30.0);
    const auto records = history_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["rotations"], 0.5);
    EXPECT_TRUE(watcher.boxes.empty());

    // The suffix stays with the stopped texts until the next start.
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    app->settings_dialog->hide_window();
    EXPECT_EQ(status(), "状態: 停止 (待機中) | 切断 2回 (合計 0分)");
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_EQ(status(), "状態: 停止 (待機中)");
}

TEST_F(Reconnect, TheOutagesGoIntoTheActivityLogSplitOverTheMinutesTheyCross) {
    write_short_video_config(true);
    make_app(false, wall_minutes()).show();
    measure_until_lost(1);
    const double lost = now;  // in the minute that ends at 1060

    // The picture comes back at 1090, in the next minute.
    now = 1090.0;
    const std::size_t processed = app->processed.size();
    fire_retry_timer();
    ASSERT_TRUE(wait_for([&] { return app->processed.size() > processed; }, 10000));
    // The video ends again: a second outage from 1090, still going at the stop at 1100.
    ASSERT_TRUE(wait_for([&] { return waiting(); }, 10000)) << status();
    now = 1100.0;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_FALSE(app->wheel().measuring());

    const std::vector<ActivityLine> lines = activity_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].entries, 1);
    EXPECT_NEAR(lines[0].no_picture_s, 1060.0 - lost, 1e-6);
    EXPECT_NEAR(lines[1].no_picture_s, (1090.0 - 1060.0) + (1100.0 - 1090.0), 1e-6);
    EXPECT_NEAR(lines[0].no_picture_s + lines[1].no_picture_s,
                app->wheel().reconnection().summary().seconds, 1e-6);
}

TEST_F(Reconnect, StoppingDuringTheWaitStartsNoTry) {
    write_short_video_config(true);
    make_app().show();
    measure_until_lost(1);
    const CaptureWorker* failed = app->wheel().worker();
    now += 1.0;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_FALSE(app->wheel().retry_pending());
    app->wheel().retry_due();  // a shot already on its way
    EXPECT_EQ(app->wheel().worker(), failed);
    EXPECT_EQ(status(), "状態: 停止 (待機中) | 切断 1回 (合計 0分)");
    EXPECT_EQ(history_records().size(), 1u);
}

TEST_F(Reconnect, StoppingDuringTheWaitWhilePreviewingLeavesThePreviewFailed) {
    write_short_video_config(true);
    make_app().show();
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    measure_until_lost(1);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_TRUE(app->wheel().previewing());
    EXPECT_EQ(status(), "エラー: 接続失敗");
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("red"));
    EXPECT_EQ(app->label_video->text(), "接続失敗");
    EXPECT_EQ(app->frame_video->notice(), "");
}

TEST_F(Reconnect, SavingOrOpeningTheSettingsDuringTheWaitTriesAtOnce) {
    write_short_video_config(true);
    make_app().show();
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    measure_until_lost(1);
    ASSERT_TRUE(app->wheel().retry_pending());
    StdoutCapture out;
    const CaptureWorker* failed = app->wheel().worker();
    app->settings_dialog->save_and_hide();
    const std::string console = out.take();
    EXPECT_NE(console.find("設定保存完了\n再接続を試みます (1回目)\n"), std::string::npos)
        << console;
    EXPECT_FALSE(app->wheel().retry_pending());
    EXPECT_NE(app->wheel().worker(), failed);
    EXPECT_EQ(status(), "状態: 再接続中... (1回目)");

    // The try plays the video again until its end: the next wait. Opening the settings
    // window then tries at once as well.
    ASSERT_TRUE(wait_for([&] { return waiting(); }, 10000)) << status();
    EXPECT_EQ(app->wheel().reconnection().summary().outages, 2);
    failed = app->wheel().worker();
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    EXPECT_FALSE(app->wheel().retry_pending());
    EXPECT_NE(app->wheel().worker(), failed);
    // The new worker opens the local video at once: under load its first picture can already
    // be counted in the step that opening the window runs.
    EXPECT_THAT(status(), ::testing::AnyOf("状態: 再接続中... (1回目)",
                                           ::testing::StartsWith("状態: 準備中... | FPS: ")));
    EXPECT_TRUE(app->settings_dialog->isVisible());
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
}

TEST_F(Reconnect, WhenOffTheLostSignalEndsTheMeasurementWithTheBoxAsBefore) {
    write_short_video_config(false);
    make_app().show();
    ModalBoxWatcher watcher;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !app->processed.empty(); }, 10000));
    feed_entries(1);
    ASSERT_TRUE(wait_for([&] { return !watcher.boxes.empty(); }, 10000));
    EXPECT_EQ(watcher.boxes[0].text, "映像信号が途絶えました");
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_FALSE(app->wheel().retry_pending());
    EXPECT_EQ(status(), "状態: 停止 (待機中)");
    EXPECT_EQ(app->label_video->text(), "接続失敗");
    EXPECT_EQ(history_records().size(), 1u);
}

TEST_F(Reconnect, AFailureBeforeTheFirstPictureShowsTheBoxAndNeverRetries) {
    // A mistyped source never opens: after the open wait the failure is reported as before.
    write_config({{"connection_mode", "custom"},
                  {"custom_url", (dir / "no-such-camera.mp4").string()},
                  {"auto_reconnect", true}});
    make_app().show();
    ModalBoxWatcher watcher;
    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(1);  // counted by hand: still no picture from the source
    ASSERT_TRUE(wait_for([&] { return !watcher.boxes.empty(); }, 30000));
    const std::string console = out.take();
    EXPECT_EQ(watcher.boxes[0].title, "接続エラー");
    EXPECT_EQ(watcher.boxes[0].text,
              "接続タイムアウト\nIPアドレスやパスワードが正しいか確認してください。");
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_FALSE(app->wheel().retry_pending());
    EXPECT_EQ(console.find("再接続"), std::string::npos) << console;
    EXPECT_EQ(status(), "状態: 停止 (待機中)");
    EXPECT_EQ(app->label_video->text(), "接続失敗");
    EXPECT_EQ(history_records().size(), 1u);
    QTest::qWait(100);
    EXPECT_EQ(watcher.boxes.size(), 1u);
}
