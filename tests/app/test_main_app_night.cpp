// A night of the main window against the RTSP test server, with nobody at the screen: the
// schedule starts and stops a measurement by itself, and a measurement started at launch waits
// for a camera that comes up after the program.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/time_of_day.h"
#include "core/common/number_format.h"
#include "main_app_fixture.h"
#include "tests/support/loopback_port.h"
#include "tests/support/rtsp_server_process.h"
#include "tests/support/time_zone.h"
#include "windows/main/video_frame.h"

using namespace velkarin;
using velkarin::testing::MainAppFixture;
using velkarin::testing::ModalBoxWatcher;
using velkarin::testing::RtspServerProcess;
using velkarin::testing::serve_video;

namespace {

using SteadyPoint = std::chrono::steady_clock::time_point;

double seconds_between(SteadyPoint from, SteadyPoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// Every change of a wheel's status line or of its measuring, as the window is told of it, with
// the steady time it came at: a reconnection's try that fails at once shows its texts for less
// than a poll of the event loop lasts. Watches for its own life; GUI thread.
class StatusTrail : public WheelObserver {
public:
    struct Step {
        SteadyPoint at;
        bool measuring = false;
        std::string status;
    };

    explicit StatusTrail(Wheel& wheel) : wheel_(wheel) { wheel_.add_observer(*this); }
    ~StatusTrail() override { wheel_.remove_observer(*this); }
    StatusTrail(const StatusTrail&) = delete;
    StatusTrail& operator=(const StatusTrail&) = delete;

    void snapshot_changed(const WheelSnapshot& snapshot) override {
        if (!steps.empty() && steps.back().measuring == snapshot.measuring &&
            steps.back().status == snapshot.status.text)
            return;
        steps.push_back(
            {std::chrono::steady_clock::now(), snapshot.measuring, snapshot.status.text});
    }

    // The first step from `from` on whose status begins with `prefix`.
    std::optional<Step> first(const std::string& prefix, SteadyPoint from = {}) const {
        const auto it = std::ranges::find_if(steps, [&](const Step& step) {
            return step.at >= from && step.status.starts_with(prefix);
        });
        return it == steps.end() ? std::nullopt : std::optional<Step>(*it);
    }
    // The first step from `from` on with the given measuring.
    std::optional<Step> first_measuring(bool measuring, SteadyPoint from = {}) const {
        const auto it = std::ranges::find_if(steps, [&](const Step& step) {
            return step.at >= from && step.measuring == measuring;
        });
        return it == steps.end() ? std::nullopt : std::optional<Step>(*it);
    }
    std::string text() const {
        std::string all;
        for (const Step& step : steps)
            all += (step.measuring ? "[M] " : "[ ] ") + step.status + "\n";
        return all;
    }

    std::vector<Step> steps;

private:
    Wheel& wheel_;
};

// What the program prints, taken once; given back to standard output when a failed assertion
// ends the test before, so that the failure's message is seen.
class ConsoleCapture {
public:
    ConsoleCapture() = default;
    ~ConsoleCapture() {
        if (!taken_)
            std::cout << capture_.take() << std::flush;
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string take() {
        taken_ = true;
        return capture_.take();
    }

private:
    velkarin::testing::StdoutCapture capture_;
    bool taken_ = false;
};

// Milliseconds from now until `time`, 0 when it has passed.
int ms_until(SteadyPoint time) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        time - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

class MainAppNight : public MainAppFixture {
protected:
    // The cards and the one history record hold `entries` entries, saved at `datetime` when
    // it is not empty.
    void expect_one_record_of(int entries, const std::string& datetime = {}) {
        expect_cards_and_one_record(entries);
        const std::vector<nlohmann::json> records = history_records();
        ASSERT_EQ(records.size(), 1u);
        if (!datetime.empty()) {
            EXPECT_EQ(records[0]["datetime"], datetime);
        }
    }

private:
    velkarin::testing::TimeZone zone_{velkarin::testing::JAPAN};
};

}  // namespace

// A period one minute wide, 21:30 to 21:31, with the window's wall clock at 21:29:57 when it
// opens: the measurement starts at the period's start, counts the turns of the stream, stops at
// its end and leaves one record of what it counted, without a click or a box.
TEST_F(MainAppNight, ScheduledPeriodMeasuresTheStreamFromItsStartToItsEnd) {
    // The wheel stands still through the connection, the wait for a clear region and the
    // warm-up, turns for six entries and stands still past the period's end: the stream, which
    // plays once, outlasts the measurement.
    const std::filesystem::path video = wheel_video("night",
                                                    "--size 320x240 --fps 30 --markers 2 "
                                                    "--profile stop:3,hold:6:0.5,stop:72");
    const std::vector<double> truth = truth_times(video);
    ASSERT_FALSE(truth.empty());
    EXPECT_GT(truth.front(), 2.5);
    EXPECT_LT(truth.back(), 10.0);
    const int expected = replay_count(video);
    ASSERT_EQ(expected, static_cast<int>(truth.size()));

    RtspServerProcess server(serve_video(video.string()));
    write_config({{"connection_mode", "custom"},
                  {"custom_url", server.url()},
                  {"schedule_enabled", true},
                  {"schedule_start", "21:30"},
                  {"schedule_end", "21:31"}});
    using namespace std::chrono_literals;
    const WallTime period_start = local_instant(std::chrono::year{2027} / 1 / 15, {21, 30});
    const WallTime opened_at = period_start - 3s;
    const SteadyPoint steady_opened = std::chrono::steady_clock::now();
    const auto wall_at = [=](SteadyPoint at) {
        return opened_at + std::chrono::duration_cast<WallTime::duration>(at - steady_opened);
    };
    wall_clock = [=] { return wall_at(std::chrono::steady_clock::now()); };
    make_app(true, {.now = wall_clock}).show();
    ModalBoxWatcher watcher;
    StatusTrail trail(app->wheel());
    ConsoleCapture out;
    EXPECT_EQ(app->lbl_status->text(), "状態: 待機中 | 次の測定: 21:30");
    EXPECT_FALSE(app->wheel().measuring());

    ASSERT_TRUE(wait_for([&] { return app->wheel().measuring(); }, 10000)) << trail.text();
    const std::optional<StatusTrail::Step> started = trail.first_measuring(true);
    ASSERT_TRUE(started.has_value());
    EXPECT_GE(wall_at(started->at), period_start);
    EXPECT_LT(wall_at(started->at), period_start + 2s);
    const std::optional<StatusTrail::Step> connecting = trail.first("状態: 接続試行中...");
    ASSERT_TRUE(connecting.has_value()) << trail.text();
    EXPECT_EQ(connecting->status, "状態: 接続試行中... | 終了予定: 21:31");
    EXPECT_TRUE(desktop.held);

    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count >= expected; }, 30000))
        << "counted " << app->wheel().counting().sensor_count << " of " << expected << "\n"
        << trail.text();
    EXPECT_TRUE(app->lbl_status->text().startsWith("状態: 測定中 | FPS: "))
        << app->lbl_status->text().toStdString();
    EXPECT_TRUE(app->lbl_status->text().endsWith(" | 終了予定: 21:31"))
        << app->lbl_status->text().toStdString();
    EXPECT_TRUE(history_records().empty());

    ASSERT_TRUE(wait_for([&] { return !app->wheel().measuring(); }, ms_until(started->at + 65s)))
        << trail.text();
    const std::optional<StatusTrail::Step> stopped = trail.first_measuring(false, started->at);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_GE(wall_at(stopped->at), period_start + 1min);
    EXPECT_LT(wall_at(stopped->at), period_start + 1min + 2s);
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中) | 次の測定: 21:30");
    EXPECT_EQ(app->btn_start->text(), "測定開始");
    EXPECT_FALSE(desktop.held);
    EXPECT_EQ(app->wheel().counting().sensor_count, expected);
    expect_one_record_of(expected, "2027/01/15 21:31");
    const std::string console = out.take();
    EXPECT_NE(console.find("測定まとめ: 21:30〜21:31 (0時間1分)"), std::string::npos) << console;
    long long logged = 0;
    for (const ActivityLine& line : activity_lines())
        logged += line.entries;
    EXPECT_EQ(logged, expected);

    // Nothing starts again within the period's day, nobody was asked and nothing alerted (the
    // night's summary needs a longer night).
    QTest::qWait(1500);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_EQ(history_records().size(), 1u);
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(watcher.other_modal_windows, 0);
    EXPECT_TRUE(desktop.notified.empty());
}

// Started at launch against a camera that is not there yet: no box, each try that finds
// nobody fails at the capture worker's open wait and the next one follows 2, 5 and 10 s
// later; the camera comes up while the third try waits, and that try connects and counts.
TEST_F(MainAppNight, StartOnLaunchRetriesOnTheScheduleUntilTheCameraComesUp) {
    const std::filesystem::path video = wheel_video("late",
                                                    "--size 320x240 --fps 30 --markers 2 "
                                                    "--profile stop:3,hold:3:0.5,stop:12");
    const std::vector<double> truth = truth_times(video);
    ASSERT_FALSE(truth.empty());
    EXPECT_GT(truth.front(), 2.5);
    const int entries = static_cast<int>(truth.size());

    const int port = velkarin::testing::free_loopback_port();
    write_config({{"connection_mode", "custom"},
                  {"custom_url", "rtsp://127.0.0.1:" + std::to_string(port) + "/stream1"},
                  {"start_on_launch", true}});
    make_app(true).show();
    ModalBoxWatcher watcher;
    StatusTrail trail(app->wheel());
    ConsoleCapture out;
    app->on_launched();
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_TRUE(desktop.held);

    // The first connection and tries 1 and 2 find nobody.
    ASSERT_TRUE(
        wait_for([&] { return trail.first("状態: 再接続待ち (3回目, ").has_value(); }, 60000))
        << trail.text();
    EXPECT_TRUE(app->wheel().retry_pending());
    // Never connected: the wait stands in place of a picture, with no outage notice.
    EXPECT_EQ(app->label_video->text(), "接続できません — 再接続を待っています");
    EXPECT_EQ(app->frame_video->notice(), "");
    // The server's start holds the event loop until it listens: try 3 comes after.
    RtspServerProcess server(serve_video(video.string(), {}, port));
    const SteadyPoint server_up = std::chrono::steady_clock::now();
    EXPECT_TRUE(app->lbl_status->text().startsWith("状態: 再接続待ち (3回目, ")) << trail.text();

    const auto reconnected = [&] {
        return app->wheel().reconnection().schedule().state() == ReconnectSchedule::State::Idle;
    };
    ASSERT_TRUE(wait_for(reconnected, 20000)) << trail.text();
    EXPECT_EQ(app->frame_video->notice(), "");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const double delay = ReconnectSchedule::delay_s(attempt - 1);
        const auto waiting = trail.first("状態: 再接続待ち (" + std::to_string(attempt) + "回目, ");
        ASSERT_TRUE(waiting.has_value()) << trail.text();
        const auto trying =
            trail.first("状態: 再接続中... (" + std::to_string(attempt) + "回目)", waiting->at);
        ASSERT_TRUE(trying.has_value()) << trail.text();
        EXPECT_NEAR(seconds_between(waiting->at, trying->at), delay, 0.5) << trail.text();
        if (attempt == 3) {
            EXPECT_GT(trying->at, server_up);
        }
    }
    EXPECT_FALSE(trail.first("状態: 再接続待ち (4回目, ").has_value()) << trail.text();

    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count >= entries; }, 30000))
        << "counted " << app->wheel().counting().sensor_count << " of " << entries << "\n"
        << trail.text();
    QTest::qWait(300);
    EXPECT_TRUE(app->lbl_status->text().startsWith("状態: 測定中 | FPS: "))
        << app->lbl_status->text().toStdString();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const std::string console = out.take();

    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_EQ(app->wheel().counting().sensor_count, entries);
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中) | 切断 1回 (合計 0分)");
    expect_one_record_of(entries);
    for (const char* line : {"再接続を試みます (1回目)\n", "再接続を試みます (2回目)\n",
                             "再接続を試みます (3回目)\n", "再接続しました: 切断時間 0分"})
        EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
    EXPECT_EQ(console.find("再接続を試みます (4回目)"), std::string::npos) << console;
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(watcher.other_modal_windows, 0);
    // The no-picture alert waits 10 minutes by default.
    EXPECT_TRUE(desktop.notified.empty());
}
