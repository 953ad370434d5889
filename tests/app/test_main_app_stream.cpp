// The main window against the RTSP test server: a measurement end to end on a generated wheel
// video, connection failures of a server that dies and of a camera that never answers, and the
// automatic reconnection to a server that comes back.

#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>

#include "core/activity/activity_log.h"
#include "core/capture/frame_needs.h"
#include "core/detection/marker_detector.h"
#include "main_app_fixture.h"
#include "tests/gui_test_support.h"
#include "tests/support/rtsp_server_process.h"
#include "windows/look/look_and_feel.h"
#include "windows/main/video_frame.h"

using namespace velkarin;
using velkarin::testing::MainAppFixture;
using velkarin::testing::ModalBoxWatcher;
using velkarin::testing::RtspServerProcess;
using velkarin::testing::serve_video;
using velkarin::testing::silent_camera;

namespace {

const char* const SIGNAL_LOST = "映像信号が途絶えました";

// Milliseconds from now until `time`, 0 when it has passed.
int ms_until(std::chrono::steady_clock::time_point time) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        time - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

class MainAppStream : public MainAppFixture {
protected:
    // A server of a still wheel (no marker in the region) for longer than any test here.
    std::unique_ptr<RtspServerProcess> still_wheel_server() {
        return std::make_unique<RtspServerProcess>(serve_video(
            wheel_video("still", "--size 320x240 --fps 30 --markers 2 --profile stop:20")
                .string()));
    }
    void write_source(const std::string& url) {
        write_config({{"connection_mode", "custom"}, {"custom_url", url}});
    }
    void expect_failure_texts(const char* status, const char* colour) {
        EXPECT_EQ(app->lbl_status->text().toStdString(), status);
        EXPECT_EQ(text_colour(*app->lbl_status), named_color(colour));
        EXPECT_EQ(app->label_video->text(), "接続失敗");
    }
};

}  // namespace

TEST_F(MainAppStream, EndToEndCountsTheWheelVideoStreamedOverRtsp) {
    const std::filesystem::path video = three_entry_video();
    RtspServerProcess server(serve_video(video.string()));
    write_source(server.url());
    make_app(true).show();
    measure_end_to_end(video);
}

// A stream larger than the video area: the worker converts the picture at the area's size
// beside the sensor region, the window shows it as it is, annotated, and counts what the replay
// tool counts.
TEST_F(MainAppStream, PictureLargerThanTheAreaIsShownAtTheAreasSizeAndCountsTheSame) {
    const std::filesystem::path video =
        wheel_video("wheel-720p",
                    "--size 1280x720 --radius 340 --fps 30 --markers 2 "
                    "--profile stop:2.6,hold:3:0.5,stop:4");
    RtspServerProcess server(serve_video(video.string()));
    write_source(server.url());
    make_app(true).show();
    QTest::qWait(100);
    const cv::Size area(app->frame_video->width(), app->frame_video->height());
    const DisplayFit fit = fit_to_area(cv::Size(1280, 720), area.width, area.height);
    ASSERT_LT(fit.scale, 1.0) << area;
    // The newest image shown, and the window once the first entry was counted.
    cv::Mat shown;
    QImage shot;
    QObject::connect(app.get(), &MainApp::frame_shown, [&] {
        shown = app->wheel().snapshot()->image;
        EXPECT_EQ(app->frame_video->shown_image().size(), QSize(fit.size.width, fit.size.height));
        if (shot.isNull() && app->wheel().counting().sensor_count >= 1)
            shot = app->grab().toImage();
    });
    measure_end_to_end(video);
    ASSERT_EQ(shown.size(), fit.size);
    // The region's outline in blue at its place at the area's size.
    const cv::Rect region = sensor_region(cv::Size(1280, 720), 150);
    const cv::Point corner(cvRound(region.x * fit.scale), cvRound(region.y * fit.scale));
    EXPECT_EQ(shown.at<cv::Vec3b>(corner), cv::Vec3b(255, 0, 0)) << corner;
    ASSERT_FALSE(shot.isNull());
    shot.save(velkarin::testing::shots_dir() + "/main-window-720p.png");
}

TEST_F(MainAppStream, ActivityLogOfAMeasurementAddsUpToItsRecord) {
    // Minutes of one second, so that a few seconds of stream fill several lines.
    const std::filesystem::path video = three_entry_video();
    RtspServerProcess server(serve_video(video.string()));
    write_source(server.url());
    make_app(true, {.minute = std::chrono::seconds(1)}).show();
    velkarin::testing::StdoutCapture out;
    measure_end_to_end(video);
    const std::string console = out.take();
    EXPECT_NE(console.find("測定まとめ: "), std::string::npos) << console;

    ActivityReadStats stats;
    const std::vector<ActivityLine> lines = activity_lines(&stats);
    EXPECT_EQ(stats.skipped, 0u);
    ASSERT_GE(lines.size(), 3u);
    long long entries = 0;
    double rotations = 0.0;
    int minutes_with_entries = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        entries += lines[i].entries;
        rotations += lines[i].rotations;
        minutes_with_entries += lines[i].entries > 0 ? 1 : 0;
        if (i > 0) {  // one line per second of the clock, none left out
            const int step = lines[i].time.seconds_of_day() - lines[i - 1].time.seconds_of_day();
            EXPECT_TRUE(step == 1 || step == 1 - 86400) << i;
        }
    }
    EXPECT_EQ(entries, app->wheel().counting().sensor_count);
    EXPECT_GE(minutes_with_entries, 1);
    ASSERT_EQ(history_records().size(), 1u);
    EXPECT_DOUBLE_EQ(std::round(rotations * 10) / 10,
                     history_records()[0]["rotations"].get<double>());
}

// Tuning with the settings window open while measuring: a wheel whose markers travel about 58
// pixels a frame at 60 frames a second, so a frame left out makes the marker jump more than
// half the sensor region and count twice. Every frame must pass through counting.
TEST_F(MainAppStream, FastWheelAt60FramesASecondCountsExactlyWithTheSettingsWindowOpen) {
    const std::filesystem::path video = wheel_video(
        "fast", "--size 640x480 --fps 60 --markers 2 --profile stop:3,hold:4:2.5,stop:3");
    RtspServerProcess server(serve_video(video.string()));
    write_source(server.url());
    // Counted before the settings window opens the stream: while the replay ran, the stream
    // would run on, and its first entries could fall into the warm-up that the click starts.
    replay_count(video);
    make_app(true).show();
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    ASSERT_TRUE(app->settings_dialog->isVisible());
    measure_end_to_end(video);
    EXPECT_TRUE(app->wheel().previewing());
    for (std::size_t i = 1; i < app->counted.size(); ++i)
        EXPECT_EQ(app->counted[i], app->counted[i - 1] + 1) << "at " << i;
}

TEST_F(MainAppStream, SilentCameraWhileMeasuringShowsTheTimeoutAndSavesTheGains) {
    RtspServerProcess camera(silent_camera());
    write_source(camera.url());
    make_app().show();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(2);  // no frame comes; entries are handed over frame by frame
    ModalBoxWatcher watcher;
    // The gains reach the history file before the box waits for the user.
    std::size_t records_while_open = 0;
    watcher.while_open = [&] { records_while_open = history_records().size(); };
    velkarin::testing::StdoutCapture out;
    // The open call gives up after FFmpeg's 5 s socket timeout, the open wait after 10 s.
    const bool reported = wait_for([&] { return !watcher.boxes.empty(); }, 30000);
    const std::string console = out.take();
    ASSERT_TRUE(reported);
    EXPECT_EQ(watcher.boxes[0].title, "接続エラー");
    EXPECT_EQ(watcher.boxes[0].text,
              "接続タイムアウト\nIPアドレスやパスワードが正しいか確認してください。");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(records_while_open, 1u);
    EXPECT_NE(console.find("履歴保存: 回転数+1.0, 距離+1.26m\n"), std::string::npos);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_EQ(app->btn_start->text(), "測定開始");
    EXPECT_EQ(button_colour(*app->btn_start), velkarin::testing::THEME_BUTTON);
    // The stopped texts follow the failure status; the label keeps the failure.
    expect_failure_texts("状態: 停止 (待機中)", "gray");
    ASSERT_EQ(history_records().size(), 1u);
    EXPECT_EQ(history_records()[0]["rotations"], 1.0);
    // The failed worker stays until the next start replaces it; the chain has ended.
    ASSERT_NE(app->wheel().worker(), nullptr);
    EXPECT_FALSE(app->wheel().worker()->running());
    EXPECT_FALSE(app->wheel().loop_pending());
    QTest::qWait(100);
    EXPECT_EQ(watcher.boxes.size(), 1u);

    // The next start replaces the failed worker and starts the chain again.
    camera.kill();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_NE(app->wheel().worker(), nullptr);
    EXPECT_EQ(app->wheel().worker()->connect_error(), "");  // not the failed worker
    EXPECT_TRUE(app->wheel().worker()->running());
    EXPECT_TRUE(app->wheel().loop_pending());
    EXPECT_EQ(app->lbl_status->text(), "状態: 接続試行中...");
    EXPECT_EQ(app->label_video->text(), "接続中...");
}

TEST_F(MainAppStream, ServerDyingWhileMeasuringAndPreviewingStopsTheMeasurementOnly) {
    auto server = still_wheel_server();
    write_source(server->url());
    make_app().show();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !app->processed.empty(); }, 10000));
    feed_entries(1);
    ModalBoxWatcher watcher;
    std::vector<nlohmann::json> records_while_open;
    watcher.while_open = [&] { records_while_open = history_records(); };
    server->kill();
    ASSERT_TRUE(wait_for([&] { return !watcher.boxes.empty(); }, 10000));
    EXPECT_EQ(watcher.boxes[0].title, "接続エラー");
    EXPECT_EQ(watcher.boxes[0].text, SIGNAL_LOST);
    // The record was in the history file before the box waited for the user.
    ASSERT_EQ(records_while_open.size(), 1u);
    EXPECT_EQ(records_while_open[0]["rotations"], 0.5);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_TRUE(app->wheel().previewing());
    EXPECT_TRUE(app->settings_dialog->isVisible());
    expect_failure_texts("エラー: 接続失敗", "red");
    ASSERT_EQ(history_records().size(), 1u);
    EXPECT_EQ(history_records()[0]["rotations"], 0.5);
    EXPECT_FALSE(app->wheel().loop_pending());
}

TEST_F(MainAppStream, ServerDyingWhileOnlyPreviewingEndsThePreviewWithoutABox) {
    auto server = still_wheel_server();
    write_source(server->url());
    make_app().show();
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !app->processed.empty(); }, 10000));
    ModalBoxWatcher watcher;
    server->kill();
    ASSERT_TRUE(wait_for([&] { return app->wheel().worker() == nullptr; }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_FALSE(app->wheel().previewing());
    EXPECT_TRUE(app->settings_dialog->isVisible());  // the window stays open
    expect_failure_texts("エラー: 接続失敗", "red");
    EXPECT_FALSE(app->wheel().loop_pending());
    EXPECT_TRUE(history_records().empty());
}

TEST_F(MainAppStream, ServerDyingAfterAStopDropsTheWorkerWithoutABox) {
    auto server = still_wheel_server();
    write_source(server->url());
    make_app().show();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !app->processed.empty(); }, 10000));
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_EQ(app->label_video->text(), "停止中 (Ready)");
    // The camera stays connected: the live picture replaces the stopped text.
    ASSERT_TRUE(wait_for([&] { return app->label_video->text().isEmpty(); }, 5000));
    ModalBoxWatcher watcher;
    server->kill();
    ASSERT_TRUE(wait_for([&] { return app->wheel().worker() == nullptr; }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(watcher.boxes.empty());
    expect_failure_texts("エラー: 接続失敗", "red");
    EXPECT_FALSE(app->wheel().loop_pending());
    EXPECT_TRUE(history_records().empty());
}

TEST_F(MainAppStream, ReconnectsAfterTheServerCameBackAndCountsTheSecondPlay) {
    // The wheel stands still through the connection, the wait for a clear region and the
    // warm-up, turns for three entries, and stands still again while the server is killed and
    // while the second play is measured.
    const std::filesystem::path video = wheel_video("night",
                                                    "--size 640x480 --fps 30 --markers 2 "
                                                    "--profile stop:3,hold:3:0.5,stop:12");
    const std::vector<double> truth = truth_times(video);
    ASSERT_FALSE(truth.empty());
    EXPECT_GT(truth.front(), 2.5);
    EXPECT_LT(truth.back(), 6.0);
    const int per_play = static_cast<int>(truth.size());

    auto server = std::make_unique<RtspServerProcess>(serve_video(video.string()));
    const int port = server->port();
    write_config(
        {{"connection_mode", "custom"}, {"custom_url", server->url()}, {"auto_reconnect", true}});
    make_app(true).show();
    ModalBoxWatcher watcher;
    velkarin::testing::StdoutCapture out;

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count >= per_play; }, 30000))
        << "counted " << app->wheel().counting().sensor_count << " of " << per_play;
    QTest::qWait(300);

    server->kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(
        [&] { return app->lbl_status->text().startsWith("状態: 再接続待ち (1回目, "); }, 15000))
        << app->lbl_status->text().toStdString();
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("orange"));
    EXPECT_EQ(app->frame_video->notice(), "接続が切れました — 再接続を待っています");
    EXPECT_TRUE(app->wheel().measuring());
    ASSERT_EQ(history_records().size(), 1u);
    EXPECT_EQ(history_records()[0]["rotations"], per_play * 0.5);

    // The camera comes back on the same port 15 s after it went.
    QTest::qWait(ms_until(killed + std::chrono::seconds(15)));
    server = std::make_unique<RtspServerProcess>(serve_video(video.string(), {}, port));
    const auto reconnected = [&] {
        return app->wheel().reconnection().schedule().state() == ReconnectSchedule::State::Idle;
    };
    ASSERT_TRUE(wait_for(reconnected, ms_until(killed + std::chrono::seconds(90))))
        << app->lbl_status->text().toStdString();
    EXPECT_EQ(app->frame_video->notice(), "");

    ASSERT_TRUE(
        wait_for([&] { return app->wheel().counting().sensor_count >= 2 * per_play; }, 30000))
        << "counted " << app->wheel().counting().sensor_count << " of " << 2 * per_play;
    QTest::qWait(300);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const std::string console = out.take();

    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(app->wheel().counting().sensor_count, 2 * per_play);
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中) | 切断 1回 (合計 0分)");
    const std::vector<nlohmann::json> records = history_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["rotations"], per_play * 0.5);
    EXPECT_EQ(records[1]["rotations"], per_play * 0.5);
    for (const char* line : {"接続が切れました: 映像信号が途絶えました\n",
                             "再接続を試みます (1回目)\n", "再接続しました: 切断時間 0分"})
        EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
}

TEST_F(MainAppStream, ACameraSavedWhileMeasuringTakesOverAtTheSaveAndOneRecordHoldsBoth) {
    // Each camera's wheel stands still through the connection, the wait for a clear region and
    // the warm-up, turns for three entries and stands still again.
    const std::filesystem::path video = wheel_video("turns",
                                                    "--size 320x240 --fps 30 --markers 2 "
                                                    "--profile stop:3,hold:3:0.5,stop:12");
    const int per_camera = static_cast<int>(truth_times(video).size());
    ASSERT_GT(per_camera, 0);
    RtspServerProcess first(serve_video(video.string()));
    RtspServerProcess second(serve_video(video.string()));
    write_source(first.url());
    make_app(true).show();
    ModalBoxWatcher watcher;
    velkarin::testing::StdoutCapture out;

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count >= per_camera; }, 30000))
        << "counted " << app->wheel().counting().sensor_count << " of " << per_camera;
    QTest::qWait(300);
    const CaptureWorker* first_worker = app->wheel().worker();

    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    EXPECT_EQ(app->wheel().worker(), first_worker);
    app->settings_dialog->entry_url->setText(QString::fromStdString(second.url()));
    app->settings_dialog->save_and_hide();
    // Replaced at the save, not at the next start; the measurement goes on. The new worker may
    // lie where the old one did: its source tells them apart.
    ASSERT_NE(app->wheel().worker(), nullptr);
    EXPECT_EQ(source_text(app->wheel().worker()->target_source()), second.url());
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->btn_start->text(), "測定停止");
    EXPECT_EQ(app->lbl_status->text(), "状態: 接続試行中...");
    EXPECT_EQ(app->wheel().counting().sensor_count, per_camera);

    ASSERT_TRUE(
        wait_for([&] { return app->wheel().counting().sensor_count >= 2 * per_camera; }, 30000))
        << "counted " << app->wheel().counting().sensor_count << " of " << 2 * per_camera;
    QTest::qWait(300);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const std::string console = out.take();

    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(app->wheel().counting().sensor_count, 2 * per_camera);
    // Not an outage: the stopped line names none.
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中)");
    const std::vector<nlohmann::json> records = history_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["rotations"], 2 * per_camera * 0.5);
    EXPECT_NE(console.find("接続先: " + second.url() + "\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("接続が切れました"), std::string::npos) << console;
}
