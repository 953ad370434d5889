// One wheel's measurement without a display and without waiting: fake capture workers deliver
// frames stamped on a clock that the test moves, and the wheel's timers fire as it moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/records/pending_gains.h"
#include "core/wheel/frame_feed.h"
#include "core/wheel/reconnect_text.h"
#include "core/wheel/wheel.h"
#include "core/wheel/worker_detection.h"
#include "tests/support/fake_capture_worker.h"
#include "tests/support/heap_picture_memory.h"
#include "tests/support/manual_timers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace velkarin {

void PrintTo(const StatusLine& status, std::ostream* out) {
    *out << status.text << " (" << status.colour << ")";
}

namespace {

using testing::FakeWorkers;
using testing::ManualClock;
using testing::ManualTimers;

// With the default settings (2 markers, a 40 cm wheel), what one entry adds.
constexpr double TURNS_PER_ENTRY = 0.5;
constexpr double METRES_PER_ENTRY = 0.6283185307179586;
constexpr double FRAME_S = 1.0 / 30.0;
// Long enough for the display loop's next step whether it measures or only previews.
constexpr double ONE_TICK_S = FrameFeed::PREVIEW_TICK_MS / 1000.0;

// The wall clock starts at 2024-05-01 22:00:00 in Japan, where the tests run.
const WallTime WALL_ORIGIN{std::chrono::seconds(1'714'568'400)};

// Frames of 640 x 480, black, with a bright square of 50 pixels in the middle of the sensor
// region for a marker. Like a real worker's, each frame is an image of its own, which its taker
// may draw on, for as long as anyone holds it; a buffer that nobody else holds any more is filled
// again for a later frame, which spares the allocation of thousands of frames (and
// ThreadSanitizer's work on each). Test thread only; the holders may be on any thread.
class Frames {
public:
    cv::Mat next(bool marker) {
        const cv::Mat& picture = marker ? marker_ : clear_;
        for (cv::Mat& buffer : buffers_) {
            // Read as the holders change it, which they do atomically on their threads.
            if (CV_XADD(&buffer.u->refcount, 0) == 1) {
                picture.copyTo(buffer);
                return buffer;
            }
        }
        buffers_.push_back(picture.clone());
        return buffers_.back();
    }

private:
    static cv::Mat picture(bool marker) {
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
        if (marker)
            cv::rectangle(frame, cv::Rect(295, 215, 50, 50), cv::Scalar::all(255), cv::FILLED);
        return frame;
    }

    const cv::Mat clear_ = picture(false);
    const cv::Mat marker_ = picture(true);
    std::vector<cv::Mat> buffers_;
};

WheelSettings camera_settings(const std::string& camera = "cam-a") {
    WheelSettings settings;
    settings.camera = CaptureSource(camera);
    return settings;
}

// What a worker was asked for, without the analyser it was given.
FrameNeeds without_analyser(FrameNeeds needs) {
    needs.analyser.reset();
    return needs;
}

// The frame settings that the worker was asked to detect with; nothing when it was not.
std::optional<FrameSettings> detects_with(const FrameNeeds& needs) {
    const auto* detection = dynamic_cast<const WorkerDetection*>(needs.analyser.get());
    return detection != nullptr ? std::optional(detection->settings()) : std::nullopt;
}

// Analyses every part as another part of the same place: what the worker's detection would make
// of `stand_in`.
class StandInAnalyser final : public PartAnalyser {
public:
    StandInAnalyser(std::shared_ptr<const PartAnalyser> real, cv::Mat stand_in)
        : real_(std::move(real)), stand_in_(std::move(stand_in)) {}
    std::shared_ptr<const PartAnalysis> analyse(const cv::Mat& /*part*/, cv::Point origin,
                                                cv::Size full_size) const override {
        return real_->analyse(stand_in_, origin, full_size);
    }

private:
    std::shared_ptr<const PartAnalyser> real_;
    cv::Mat stand_in_;
};

// The records of a history file, newest first; none when it is missing.
nlohmann::json history_records(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file))
        return nlohmann::json::array();
    std::ifstream in(file, std::ios::binary);
    return nlohmann::json::parse(in);
}

std::vector<ActivityLine> activity_lines(const std::filesystem::path& file) {
    std::vector<ActivityLine> lines;
    ActivityReadStats stats;
    std::string error;
    EXPECT_TRUE(read_activity_log(
        file, [&lines](const ActivityLine& line) { lines.push_back(line); }, stats, error))
        << error;
    EXPECT_EQ(stats.skipped, 0u);
    return lines;
}

// A wheel that notes every frame handed to its stages, in order (a frame shown again aside).
class WatchedWheel : public Wheel {
public:
    using Wheel::Wheel;

    struct SeenFrame {
        long long frame_id;
        double time;
        bool shown;  // annotated to be shown, else only counted
    };

    void count_frame(const CapturedFrame& frame, double time) override {
        seen_frames.push_back({frame.frame_id, time, false});
        Wheel::count_frame(frame, time);
    }
    cv::Mat process_frame(CapturedFrame& frame, double time, double fps) override {
        seen_frames.push_back({frame.frame_id, time, true});
        return Wheel::process_frame(frame, time, fps);
    }

    std::vector<SeenFrame> seen_frames;
};

// What a wheel reported: one line per event, and the figures that came with them.
class Events : public WheelObserver {
public:
    Events(std::filesystem::path history_file, const ManualClock& clock)
        : history_file_(std::move(history_file)), clock_(clock) {}

    void show_frame(const cv::Mat& image, bool, long long frame_id,
                    std::chrono::steady_clock::time_point) override {
        shown_frames.push_back(frame_id);
        last_shown = image;
    }
    void entry_counted(const CountedEntry& entry) override { entries.push_back(entry); }
    void picture_lost(const std::string& reason) override {
        lines_.push_back("picture_lost: " + reason);
        lost_at.push_back(clock_.seconds());
    }
    void picture_back(double outage_s) override {
        lines_.push_back("picture_back");
        outages.push_back(outage_s);
        back_at.push_back(clock_.seconds());
    }
    void stopped(const StoppedRecord& record) override {
        lines_.push_back("stopped");
        records.push_back(record);
    }
    void connection_failed(const std::string& error, bool was_measuring) override {
        lines_.push_back("connection_failed: " + error + (was_measuring ? " (measuring)" : ""));
        history_at_failure = history_records(history_file_);
    }
    void camera_missing() override { lines_.push_back("camera_missing"); }
    void alert(const std::string& text) override { lines_.push_back("alert: " + text); }
    void minutes_closed(const std::vector<ActivityMinute>& closed) override {
        minutes.insert(minutes.end(), closed.begin(), closed.end());
    }

    // The lines since the last take, in order.
    std::vector<std::string> take() { return std::exchange(lines_, {}); }

    std::vector<long long> shown_frames;  // handed to show_frame, in order
    cv::Mat last_shown;                   // the image of the newest of them
    std::vector<CountedEntry> entries;
    std::vector<double> outages;
    std::vector<double> lost_at;  // the clock's seconds at each loss and return of the picture
    std::vector<double> back_at;
    std::vector<StoppedRecord> records;
    std::vector<ActivityMinute> minutes;  // told by minutes_closed, in order
    nlohmann::json history_at_failure;    // as the file was when the failure was reported

private:
    std::filesystem::path history_file_;
    const ManualClock& clock_;
    std::vector<std::string> lines_;
};

// A wheel on its files in a folder, with fake workers, hand-fired timers and the test's clock.
// With `woken`, the workers wake the loop, as in the window: each wake is answered by
// Wheel::woken once the worker's call is over.
class Rig {
public:
    Rig(const std::filesystem::path& folder, const WheelSettings& settings, bool woken = false)
        : files{folder / "history.json", folder / "activity.csv"},
          woken_(woken),
          events(files.history_file, clock) {
        std::filesystem::create_directories(folder);
        _build(settings);
    }
    ~Rig() { _drop(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A new wheel on the same files, as at the next run after one that ended without a stop.
    void rebuild(const WheelSettings& settings) {
        _drop();
        _build(settings);
    }

    // A frame delivered by the current worker now; the clock then moves `then_s` on.
    void frame(bool marker, double then_s = FRAME_S) {
        workers.current().deliver(frames.next(marker), clock.steady().s);
        answer_wake();
        timers.advance(then_s);
    }
    // The wakes since the last answer get their one answer.
    void answer_wake() {
        if (std::exchange(wake_waiting_, false))
            wheel->woken();
    }
    // A clear frame, then 2.5 s without one: after a start, counting is ready from the next
    // frame on.
    void settle() { frame(false, 2.5); }
    // Frames without a marker for `seconds`, 30 a second.
    void clear_for(double seconds) {
        for (int i = 0; i < static_cast<int>(std::lround(seconds / FRAME_S)); ++i)
            frame(false);
    }
    // `count` marker entries: a clear frame, then a frame with the marker, 0.1 s apart.
    void entries(int count) {
        for (int i = 0; i < count; ++i) {
            frame(false, 0.1);
            frame(true, 0.1);
        }
    }
    // The current worker fails, and the display loop takes its next step.
    void fail(const std::string& error) {
        workers.current().fail(error);
        answer_wake();
        timers.advance(ONE_TICK_S);
    }
    // The settings now with another camera, saved or as a live edit.
    void change_camera(const std::string& camera, bool saved) {
        WheelSettings settings = wheel->settings();
        settings.camera = CaptureSource(camera);
        wheel->settings_changed(settings, saved);
    }

    std::shared_ptr<const WheelSnapshot> snapshot() const { return wheel->snapshot(); }
    // The workers made so far, oldest first, with their transport unless TCP:
    // "cam-a stopped, cam-b/udp running".
    std::string worker_states() const {
        std::string text;
        for (const FakeWorkers::Made& made : workers.made()) {
            const char* state = made.running()          ? "running"
                                : !made.error().empty() ? "failed"
                                : made.stops() > 0      ? "stopped"
                                                        : "made";
            text += (text.empty() ? "" : ", ") + source_text(made.source) +
                    (made.transport == "tcp" ? "" : "/" + made.transport) + " " + state;
        }
        return text;
    }
    nlohmann::json history() const { return history_records(files.history_file); }

    const WheelFiles files;
    const bool woken_;
    bool wake_waiting_ = false;
    ManualClock clock{WALL_ORIGIN};
    ManualTimers timers{clock};
    FakeWorkers workers;
    Frames frames;
    std::vector<double> made_at;  // the clock's seconds when each worker was made
    Events events;
    std::unique_ptr<WatchedWheel> wheel;

private:
    void _build(const WheelSettings& settings) {
        CaptureWorkerFactory make = workers.factory();
        WheelParts parts{[this, make](const CaptureSource& source, const std::string& transport) {
                             made_at.push_back(clock.seconds());
                             return make(source, transport);
                         },
                         timers.factory(),
                         clock.wheel_clocks(),
                         clock.activity_timing(),
                         {},
                         {}};
        if (woken_)
            parts.wake = [this] { wake_waiting_ = true; };
        wheel = std::make_unique<WatchedWheel>(files, settings, std::move(parts));
        wheel->add_observer(events);
    }
    void _drop() {
        if (!wheel)
            return;
        wheel->remove_observer(events);
        wheel.reset();
    }
};

class WheelTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // As in the application: the images of a frame's detection are small, and OpenCV's
        // worker threads would cost more than they save.
        cv::setNumThreads(1);
    }
    void TearDown() override {
        rig_.reset();
        TempDirTest::TearDown();
    }
    Rig& make_rig(const WheelSettings& settings, const std::string& folder = "wheel",
                  bool woken = false) {
        rig_ = std::make_unique<Rig>(dir / folder, settings, woken);
        return *rig_;
    }

    // Starts measuring with the camera of `rig`, past the wait for a clear region and the
    // warm-up, and returns its worker, which stores frames as the real one does for the needs
    // it is given.
    static testing::FakeCaptureWorker& measuring_worker_that_cuts_parts(Rig& rig) {
        rig.wheel->start();
        rig.settle();
        rig.clear_for(2.0);
        testing::FakeCaptureWorker& worker = rig.workers.current();
        worker.cuts_parts = true;
        return worker;
    }

private:
    testing::TimeZone zone_{testing::JAPAN};
    std::unique_ptr<Rig> rig_;
};

// ---------------------------------------------------------------------------------------------
// The states of a wheel and what it shows after each step.

const StatusLine IDLE{"状態: 待機中", "gray"};
const StatusLine CONNECTING{"状態: 接続試行中...", "yellow"};
const StatusLine PREVIEW_CONNECTING{"状態: プレビュー接続中...", "orange"};
const StatusLine WAITING_FOR_CLEAR{"状態: 待機中(クリア待ち)... | FPS: 30.0", "orange"};
const StatusLine WARMING_UP{"状態: 準備中... | FPS: 30.0", "orange"};
const StatusLine MEASURING{"状態: 測定中 | FPS: 30.0", "green"};
const StatusLine ADJUSTING{"状態: 調整中 | FPS: 30.0", "cyan"};
const StatusLine STOPPED{"状態: 停止 (待機中)", "gray"};
const StatusLine FAILED{"エラー: 接続失敗", "red"};

StatusLine waiting(int attempt, const char* at) {
    return {"状態: 再接続待ち (" + std::to_string(attempt) + "回目, " + at + "に再試行)", "orange"};
}
StatusLine trying(int attempt) {
    return {"状態: 再接続中... (" + std::to_string(attempt) + "回目)", "orange"};
}
StatusLine stopped_after(int outages, int minutes) {
    return {"状態: 停止 (待機中) | 切断 " + std::to_string(outages) + "回 (合計 " +
                std::to_string(minutes) + "分)",
            "gray"};
}
// The events of a lost picture, and of a failure that ends the measurement.
const std::vector<std::string> LOST = {"picture_lost: eof"};
std::vector<std::string> reported(const std::string& error) {
    return {"stopped", "connection_failed: " + error + " (measuring)"};
}

struct Step {
    // "start", "stop", "reset", "show", "hide" (the preview), "marker" or "clear" (one frame),
    // "clear <s>" (clear frames for s seconds), "entries <n>", "fail <error>" (the current
    // worker fails), "wait <s>".
    std::string action;
    StatusLine status;
    std::string screen;
    std::string state;  // "M" measuring, "P" previewing, "L" the picture lost (its notice shows)
    int count;          // entries counted
    std::string workers;
    std::vector<std::string> events;
};

void act(Rig& rig, const std::string& action) {
    std::istringstream words(action);
    std::string verb;
    std::string rest;
    words >> verb >> std::ws;
    std::getline(words, rest);
    if (verb == "start") {
        rig.wheel->start();
    } else if (verb == "stop") {
        rig.wheel->stop();
    } else if (verb == "reset") {
        rig.wheel->reset();
    } else if (verb == "show") {
        rig.wheel->preview_shown();
    } else if (verb == "hide") {
        rig.wheel->preview_hidden();
    } else if (verb == "marker") {
        rig.frame(true);
    } else if (verb == "clear" && rest.empty()) {
        rig.frame(false);
    } else if (verb == "clear") {
        rig.clear_for(std::stod(rest));
    } else if (verb == "entries") {
        rig.entries(std::stoi(rest));
    } else if (verb == "fail") {
        rig.fail(rest);
    } else if (verb == "wait") {
        rig.timers.advance(std::stod(rest));
    } else {
        ADD_FAILURE() << "unknown step " << action;
    }
}

struct Sequence {
    const char* name;
    WheelSettings settings;
    std::vector<Step> steps;
};

WheelSettings reconnecting(WheelSettings settings) {
    settings.auto_reconnect = true;
    return settings;
}
WheelSettings over_udp(WheelSettings settings) {
    settings.transport = "udp";
    return settings;
}

const std::string RUNS = "cam-a running";
const std::string FAILED_ONCE = "cam-a failed";
const std::string FAILED_RUNS = "cam-a failed, cam-a running";
const std::string FAILED_TWICE = "cam-a failed, cam-a failed";
const std::string FAILED_TWICE_RUNS = "cam-a failed, cam-a failed, cam-a running";
const std::string FAILED_THRICE = "cam-a failed, cam-a failed, cam-a failed";
const std::string UDP_RUNS = "cam-a/udp running";
const char* const READY = "停止中 (Ready)";
const char* const CONNECTING_TEXT = "接続中...";
const char* const FAILED_TEXT = "接続失敗";

std::vector<Sequence> sequences() {
    const WheelSettings cam_a = camera_settings();
    return {
        {"StartCountResetStop",
         cam_a,
         {
             {"start", CONNECTING, CONNECTING_TEXT, "M", 0, RUNS, {}},
             {"marker", WAITING_FOR_CLEAR, "", "M", 0, RUNS, {}},
             {"clear", WARMING_UP, "", "M", 0, RUNS, {}},
             {"clear 2", MEASURING, "", "M", 0, RUNS, {}},
             {"entries 2", MEASURING, "", "M", 2, RUNS, {}},
             {"reset", MEASURING, "", "M", 0, RUNS, {}},
             {"entries 1", MEASURING, "", "M", 1, RUNS, {}},
             // The worker goes on for the next start, and the totals too.
             {"stop", STOPPED, READY, "", 1, RUNS, {"stopped"}},
             // The status line waits for the running worker's next picture.
             {"start", STOPPED, READY, "M", 1, RUNS, {}},
             {"clear", WARMING_UP, "", "M", 1, RUNS, {}},
         }},
        {"UdpStartThenPreview",
         over_udp(cam_a),
         {
             {"start", CONNECTING, "接続中... (UDP)", "M", 0, UDP_RUNS, {}},
             {"show", CONNECTING, "接続中... (UDP)", "MP", 0, UDP_RUNS, {}},
             {"stop", CONNECTING, "接続中... (UDP)", "P", 0, UDP_RUNS, {"stopped"}},
             {"clear", ADJUSTING, "", "P", 0, UDP_RUNS, {}},
             {"hide", STOPPED, READY, "", 0, UDP_RUNS, {}},
         }},
        {"PreviewThenMeasure",
         cam_a,
         {
             {"show", PREVIEW_CONNECTING, "", "P", 0, RUNS, {}},
             {"clear", ADJUSTING, "", "P", 0, RUNS, {}},
             // The running worker goes on: the status line waits for its next picture.
             {"start", ADJUSTING, "", "MP", 0, RUNS, {}},
             {"marker", WAITING_FOR_CLEAR, "", "MP", 0, RUNS, {}},
             {"hide", WAITING_FOR_CLEAR, "", "M", 0, RUNS, {}},
             {"clear", WARMING_UP, "", "M", 0, RUNS, {}},
             {"stop", STOPPED, READY, "", 0, RUNS, {"stopped"}},
         }},
        {"PreviewFails",
         cam_a,
         {
             {"show", PREVIEW_CONNECTING, "", "P", 0, RUNS, {}},
             {"fail gone", FAILED, FAILED_TEXT, "", 0, FAILED_ONCE, {"connection_failed: gone"}},
             {"show", PREVIEW_CONNECTING, FAILED_TEXT, "P", 0, FAILED_RUNS, {}},
             {"clear", ADJUSTING, "", "P", 0, FAILED_RUNS, {}},
         }},
        // Automatic reconnection does not hide a wrong address or password.
        {"FailsBeforeTheFirstPicture",
         reconnecting(cam_a),
         {
             {"start", CONNECTING, CONNECTING_TEXT, "M", 0, RUNS, {}},
             {"fail denied", STOPPED, FAILED_TEXT, "", 0, FAILED_ONCE, reported("denied")},
             {"start", CONNECTING, CONNECTING_TEXT, "M", 0, FAILED_RUNS, {}},
         }},
        {"LostWithoutReconnection",
         cam_a,
         {
             {"start", CONNECTING, CONNECTING_TEXT, "M", 0, RUNS, {}},
             {"clear 2.5", MEASURING, "", "M", 0, RUNS, {}},
             {"entries 2", MEASURING, "", "M", 2, RUNS, {}},
             {"fail eof", STOPPED, FAILED_TEXT, "", 2, FAILED_ONCE, reported("eof")},
         }},
        {"LostWithReconnection",
         reconnecting(cam_a),
         {
             {"start", CONNECTING, CONNECTING_TEXT, "M", 0, RUNS, {}},
             {"clear 2.5", MEASURING, "", "M", 0, RUNS, {}},
             // Lost at 22:00:02.5: the first try 2 s later.
             {"fail eof", waiting(1, "22:00:04"), "", "ML", 0, FAILED_ONCE, LOST},
             {"wait 1.9", waiting(1, "22:00:04"), "", "ML", 0, FAILED_ONCE, {}},
             {"wait 0.1", trying(1), "", "ML", 0, FAILED_RUNS, {}},
             {"fail refused", waiting(2, "22:00:09"), "", "ML", 0, FAILED_TWICE, {}},
             {"wait 5", trying(2), "", "ML", 0, FAILED_TWICE_RUNS, {}},
             {"marker", WAITING_FOR_CLEAR, "", "M", 0, FAILED_TWICE_RUNS, {"picture_back"}},
             {"clear", WARMING_UP, "", "M", 0, FAILED_TWICE_RUNS, {}},
             {"fail eof", waiting(1, "22:00:11"), "", "ML", 0, FAILED_THRICE, LOST},
             {"stop", stopped_after(2, 0), READY, "", 0, FAILED_THRICE, {"stopped"}},
         }},
        {"StopWhileWaitingWithThePreviewShown",
         reconnecting(cam_a),
         {
             {"start", CONNECTING, CONNECTING_TEXT, "M", 0, RUNS, {}},
             {"clear 2.5", MEASURING, "", "M", 0, RUNS, {}},
             {"show", MEASURING, "", "MP", 0, RUNS, {}},
             {"fail eof", waiting(1, "22:00:04"), "", "MPL", 0, FAILED_ONCE, LOST},
             // No picture comes for the preview either.
             {"stop", FAILED, FAILED_TEXT, "P", 0, FAILED_ONCE, {"stopped"}},
             {"hide", stopped_after(1, 0), READY, "", 0, FAILED_ONCE, {}},
         }},
        {"CameraMissing",
         WheelSettings{},
         {
             {"start", IDLE, "", "M", 0, "", {"camera_missing"}},
             {"stop", STOPPED, READY, "", 0, "", {"stopped"}},
             // Not while the settings window is shown: the camera is being set up there.
             {"show", STOPPED, READY, "P", 0, "", {}},
             {"start", STOPPED, READY, "MP", 0, "", {}},
         }},
    };
}

TEST_F(WheelTest, EachStepShowsItsStatusScreenAndWorkers) {
    for (const bool woken : {false, true})
        for (const Sequence& sequence : sequences()) {
            SCOPED_TRACE(::testing::Message() << sequence.name << (woken ? " woken" : " polling"));
            Rig& rig = make_rig(sequence.settings,
                                sequence.name + std::string(woken ? "-woken" : ""), woken);
            const auto first = rig.snapshot();
            EXPECT_EQ(first->status, IDLE);
            EXPECT_FALSE(first->measuring);
            EXPECT_FALSE(first->previewing);
            for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
                const Step& step = sequence.steps[i];
                SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ": " << step.action);
                act(rig, step.action);
                const auto shown = rig.snapshot();
                const bool measuring = step.state.find('M') != std::string::npos;
                const bool previewing = step.state.find('P') != std::string::npos;
                const bool lost = step.state.find('L') != std::string::npos;
                EXPECT_EQ(shown->status, step.status);
                EXPECT_EQ(shown->screen_text, step.screen);
                EXPECT_EQ(shown->notice, lost ? OUTAGE_NOTICE : "");
                EXPECT_EQ(shown->picture_lost, lost);
                EXPECT_EQ(shown->measuring, measuring);
                EXPECT_EQ(shown->previewing, previewing);
                EXPECT_EQ(rig.wheel->measuring(), measuring);
                EXPECT_EQ(rig.wheel->previewing(), previewing);
                EXPECT_EQ(shown->sensor_count, step.count);
                EXPECT_EQ(rig.worker_states(), step.workers);
                for (const FakeWorkers::Made& made : rig.workers.made())
                    EXPECT_EQ(made.starts(), 1);
                // The wheel's worker is the newest one made.
                EXPECT_EQ(rig.wheel->worker(), rig.workers.made().empty()
                                                   ? nullptr
                                                   : rig.workers.made().back().worker());
                EXPECT_EQ(rig.events.take(), step.events);
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Counting.

struct FrameRun {
    const char* name;
    double frame_gap_s;  // between two frames
    int entry_frames;    // frames with the marker in the region, and then without
    bool preview;        // the settings window is shown while measuring
    bool woken;          // the worker wakes the loop for each frame
};

TEST_F(WheelTest, EveryFrameIsCountedOnceInOrderAndTheStopSavesTheGains) {
    const FrameRun runs[] = {
        {"AFrameATenthApart", 0.1, 1, false, false},
        {"ThirtyASecondWithThePreview", FRAME_S, 3, true, false},
        {"SeveralFramesPerTick", 0.002, 10, false, false},
        {"SeveralFramesPerTickWithThePreview", 0.002, 10, true, false},
        {"WokenAFrameATenthApart", 0.1, 1, false, true},
        {"WokenThirtyASecondWithThePreview", FRAME_S, 3, true, true},
        {"WokenTwoMillisecondsApart", 0.002, 10, false, true},
        {"WokenTwoMillisecondsApartWithThePreview", 0.002, 10, true, true},
    };
    for (const FrameRun& run : runs) {
        SCOPED_TRACE(run.name);
        Rig& rig = make_rig(camera_settings(), run.name, run.woken);
        rig.wheel->start();
        std::vector<double> delivered;  // on the counting clock
        const auto deliver = [&](bool marker, double then_s) {
            delivered.push_back(rig.clock.counting().s);
            rig.frame(marker, then_s);
        };
        deliver(false, 2.5);
        if (run.preview)
            rig.wheel->preview_shown();
        // 7 marker entries, each longer than the cooldown.
        for (int entry = 0; entry < 7; ++entry) {
            for (int i = 0; i < run.entry_frames; ++i)
                deliver(true, run.frame_gap_s);
            for (int i = 0; i < run.entry_frames; ++i)
                deliver(false, run.frame_gap_s);
        }
        rig.timers.advance(ONE_TICK_S);

        // Each frame passed once, in order, with the time it was taken.
        const std::vector<WatchedWheel::SeenFrame>& seen_frames = rig.wheel->seen_frames;
        ASSERT_EQ(seen_frames.size(), delivered.size());
        for (std::size_t i = 0; i < seen_frames.size(); ++i) {
            EXPECT_EQ(seen_frames[i].frame_id, static_cast<long long>(i) + 1);
            EXPECT_NEAR(seen_frames[i].time, delivered[i], 1e-6);
        }
        // Those that came within one step of the polling loop were counted without being
        // shown; woken, the loop takes each frame as it comes.
        const auto counted_only =
            std::count_if(seen_frames.begin(), seen_frames.end(),
                          [](const WatchedWheel::SeenFrame& p) { return !p.shown; });
        if (run.frame_gap_s < FrameFeed::TICK_MS / 1000.0 && !run.woken) {
            EXPECT_GT(counted_only, 0);
        } else {
            EXPECT_EQ(counted_only, 0);
        }
        ASSERT_EQ(rig.events.entries.size(), 7u);
        for (const CountedEntry& entry : rig.events.entries) {
            EXPECT_EQ(entry.rotations, TURNS_PER_ENTRY);
            EXPECT_EQ(entry.distance_m, METRES_PER_ENTRY);
        }
        const auto shown = rig.snapshot();
        EXPECT_EQ(shown->sensor_count, 7);
        EXPECT_EQ(shown->total_rotations, 3.5);
        EXPECT_NEAR(shown->total_distance_m, 7 * METRES_PER_ENTRY, 1e-9);
        EXPECT_EQ(shown->unsaved_rotations, 3.5);
        EXPECT_NEAR(shown->unsaved_distance_m, 7 * METRES_PER_ENTRY, 1e-9);
        EXPECT_EQ(shown->status, MEASURING);
        EXPECT_GT(shown->image_serial, 0);
        EXPECT_EQ(shown->image.size(), cv::Size(640, 480));
        EXPECT_TRUE(rig.history().empty());

        rig.wheel->stop();
        ASSERT_EQ(rig.events.records.size(), 1u);
        EXPECT_EQ(rig.events.records[0].rotations, 3.5);
        EXPECT_NEAR(rig.events.records[0].distance_m, 7 * METRES_PER_ENTRY, 1e-9);
        const nlohmann::json history = rig.history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0]["rotations"], 3.5);
        EXPECT_EQ(history[0]["distance"], 4.4);
        EXPECT_EQ(history[0]["datetime"], "2024/05/01 22:00");
        const auto stopped = rig.snapshot();
        EXPECT_EQ(stopped->unsaved_rotations, 0.0);
        EXPECT_EQ(stopped->unsaved_distance_m, 0.0);
        EXPECT_EQ(stopped->total_rotations, 3.5);
    }
}

TEST_F(WheelTest, WokenWhileSeenTheLoopStepsForFramesAndFailuresAndPacesItselfOtherwise) {
    Rig& rig = make_rig(camera_settings(), "wheel", true);
    rig.wheel->start();
    testing::FakeCaptureWorker& worker = rig.workers.current();
    EXPECT_EQ(worker.takes, 1);  // the first step, at the start
    rig.frame(false, 0.0);
    EXPECT_EQ(worker.takes, 2);
    EXPECT_EQ(rig.events.shown_frames, std::vector<long long>{1});

    // Without frames the loop waits for its idle step, then paces on at it.
    rig.timers.advance(Wheel::IDLE_TICK_MS / 1000.0 - 0.01);
    EXPECT_EQ(worker.takes, 2);
    rig.timers.advance(0.01);
    EXPECT_EQ(worker.takes, 3);
    EXPECT_TRUE(rig.wheel->loop_pending());

    // Wakes before the answer: one step takes every frame, counting each once in order.
    for (int i = 0; i < 3; ++i)
        rig.workers.current().deliver(rig.frames.next(false), rig.clock.steady().s);
    rig.answer_wake();
    EXPECT_EQ(worker.takes, 4);
    ASSERT_EQ(rig.wheel->seen_frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(rig.wheel->seen_frames[i].frame_id, static_cast<long long>(i) + 1);
    EXPECT_EQ(rig.events.shown_frames, (std::vector<long long>{1, 4}));

    // The preview's paused stream is annotated again at its pace.
    rig.wheel->preview_shown();
    const int before_preview = worker.takes;
    rig.timers.advance(10 * FrameFeed::PREVIEW_TICK_MS / 1000.0);
    EXPECT_EQ(worker.takes, before_preview + 10);
    rig.wheel->preview_hidden();

    // Nobody looking: the worker no longer wakes the loop, whose step comes within
    // UNSEEN_TICK_MS even though the idle step was armed, and counts every frame stored since.
    rig.wheel->set_screen_watched(false);
    const int before_unseen = worker.takes;
    const std::size_t seen_before_unseen = rig.wheel->seen_frames.size();
    for (int i = 0; i < 3; ++i)
        rig.workers.current().deliver(rig.frames.next(false), rig.clock.steady().s);
    EXPECT_FALSE(rig.wake_waiting_);
    rig.timers.advance(Wheel::UNSEEN_TICK_MS / 1000.0 - 0.01);
    EXPECT_EQ(worker.takes, before_unseen);
    rig.timers.advance(0.01);
    EXPECT_EQ(worker.takes, before_unseen + 1);
    EXPECT_EQ(rig.wheel->seen_frames.size(), seen_before_unseen + 3);
    rig.timers.advance(Wheel::UNSEEN_TICK_MS / 1000.0);
    EXPECT_EQ(worker.takes, before_unseen + 2);
    // Watched again: a step at once, then the worker wakes the loop for each frame.
    rig.wheel->set_screen_watched(true);
    EXPECT_EQ(worker.takes, before_unseen + 3);
    rig.frame(false, 0.0);
    EXPECT_EQ(worker.takes, before_unseen + 4);
    EXPECT_EQ(rig.events.shown_frames.back(), worker.newest_frame_id());

    // The failure's wake answers it once; a later wake finds no step armed.
    rig.fail("eof");
    EXPECT_EQ(rig.events.take(), reported("eof"));
    EXPECT_FALSE(rig.wheel->loop_pending());
    const int after_failure = worker.takes;
    rig.wheel->woken();
    rig.timers.advance(2.0);
    EXPECT_EQ(worker.takes, after_failure);
    EXPECT_TRUE(rig.events.take().empty());
}

TEST_F(WheelTest, NobodyLookingCountsEveryFrameDrawsNoneAndShowsTheNewestAtOnceOnReturn) {
    for (const bool woken : {false, true}) {
        SCOPED_TRACE(woken ? "woken" : "polling");
        Rig& rig = make_rig(camera_settings(), woken ? "woken" : "polling", woken);
        rig.wheel->start();
        rig.settle();
        rig.clear_for(2.0);
        const std::size_t shown_before = rig.events.shown_frames.size();
        const std::size_t seen_before = rig.wheel->seen_frames.size();
        const long long serial = rig.snapshot()->image_serial;

        // Minimised or in the tray: counted only.
        rig.wheel->set_screen_watched(false);
        rig.entries(3);
        rig.timers.advance(0.5);
        EXPECT_EQ(rig.events.shown_frames.size(), shown_before);
        EXPECT_EQ(rig.snapshot()->image_serial, serial);
        EXPECT_EQ(rig.snapshot()->sensor_count, 3);
        EXPECT_EQ(rig.snapshot()->status, MEASURING);
        const std::vector<WatchedWheel::SeenFrame>& seen = rig.wheel->seen_frames;
        ASSERT_EQ(seen.size(), seen_before + 6);
        for (std::size_t i = seen_before; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].frame_id, seen[i - 1].frame_id + 1);
            EXPECT_FALSE(seen[i].shown);
        }
        const long long newest = rig.workers.current().newest_frame_id();

        // Back on screen: the newest frame at once, without counting it again.
        rig.wheel->set_screen_watched(true);
        ASSERT_EQ(rig.events.shown_frames.size(), shown_before + 1);
        EXPECT_EQ(rig.events.shown_frames.back(), newest);
        EXPECT_EQ(seen.size(), seen_before + 6);
        EXPECT_GT(rig.snapshot()->image_serial, serial);
        rig.frame(false);
        EXPECT_EQ(rig.events.shown_frames.back(), newest + 1);
        EXPECT_TRUE(seen.back().shown);

        // The settings window's preview draws while nobody looks at the main window.
        rig.wheel->set_screen_watched(false);
        rig.wheel->preview_shown();
        rig.frame(true);
        EXPECT_EQ(rig.events.shown_frames.back(), newest + 2);
        rig.wheel->preview_hidden();
        const std::size_t shown_hidden = rig.events.shown_frames.size();
        rig.clear_for(0.5);
        EXPECT_EQ(rig.events.shown_frames.size(), shown_hidden);
        EXPECT_EQ(rig.snapshot()->sensor_count, 4);

        rig.wheel->stop();
        ASSERT_EQ(rig.events.records.size(), 1u);
        EXPECT_EQ(rig.events.records[0].rotations, 4 * TURNS_PER_ENTRY);
    }
}

// Once the window tells the size of its video area, the worker is asked for the sensor region
// with the picture at that size; those pictures are shown, annotated at the scaled places, and
// the frames count as whole ones do. The smooth resize (never in the preview) asks for it too,
// and the worker then stores whole pictures. Parts stored for a sensor region that has since
// grown are skipped without a failure.
TEST_F(WheelTest, KnownDisplayAreaAsksForThePictureAtItsSizeBesideTheSensorRegion) {
    Rig& rig = make_rig(camera_settings());
    testing::FakeCaptureWorker& worker = measuring_worker_that_cuts_parts(rig);
    const int sensor = camera_settings().frame.sensor_size_px;
    EXPECT_EQ(worker.needs, FrameNeeds{});

    rig.wheel->set_display_area({320, 300});
    EXPECT_EQ(without_analyser(worker.needs), (FrameNeeds{sensor, {320, 300}, false}));
    rig.entries(3);
    EXPECT_EQ(rig.snapshot()->sensor_count, 3);
    EXPECT_EQ(rig.snapshot()->status, MEASURING);
    ASSERT_EQ(rig.events.last_shown.size(), cv::Size(320, 240));
    // The region's outline, (245, 165) to (395, 315) in the whole picture, at half the size.
    const cv::Vec3b blue(255, 0, 0);
    EXPECT_EQ(rig.events.last_shown.at<cv::Vec3b>(82, 122), blue);
    EXPECT_EQ(rig.events.last_shown.at<cv::Vec3b>(158, 160), blue);
    EXPECT_EQ(rig.snapshot()->image.size(), cv::Size(320, 240));

    WheelSettings smooth = camera_settings();
    smooth.high_quality_resize = true;
    rig.wheel->settings_changed(smooth, false);
    EXPECT_EQ(without_analyser(worker.needs), (FrameNeeds{sensor, {320, 300}, true}));
    rig.entries(1);
    EXPECT_EQ(rig.events.last_shown.size(), cv::Size(640, 480));
    rig.wheel->preview_shown();
    EXPECT_EQ(without_analyser(worker.needs), (FrameNeeds{sensor, {320, 300}, false}));
    rig.wheel->preview_hidden();
    rig.wheel->settings_changed(camera_settings(), false);

    // Two parts wait while the sensor region grows by a live edit.
    worker.deliver(rig.frames.next(false), rig.clock.steady().s);
    worker.deliver(rig.frames.next(true), rig.clock.steady().s);
    WheelSettings larger = camera_settings();
    larger.frame.sensor_size_px = sensor + 10;
    rig.wheel->settings_changed(larger, false);
    EXPECT_EQ(worker.needs.sensor_size_px, sensor + 10);
    rig.answer_wake();
    rig.timers.advance(0.1);
    EXPECT_EQ(rig.snapshot()->status, MEASURING);
    EXPECT_EQ(rig.snapshot()->sensor_count, 4);
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->sensor_count, 5);

    rig.wheel->stop();
    ASSERT_EQ(rig.events.records.size(), 1u);
    EXPECT_EQ(rig.events.records[0].rotations, 5 * TURNS_PER_ENTRY);
}

// While somebody looks, the worker detects in each part it stores, with the frame settings in
// force, and the wheel counts with that detection; parts that waited while a live edit changed
// the settings are detected again with the new ones. The parts nobody looks at, and whole
// pictures, the wheel detects in itself.
TEST_F(WheelTest, TheWorkerDetectsWithTheSettingsInForceAndPartsLeftFromAnEditAreDetectedAgain) {
    Rig& rig = make_rig(camera_settings());
    testing::FakeCaptureWorker& worker = measuring_worker_that_cuts_parts(rig);
    EXPECT_EQ(detects_with(worker.needs), std::nullopt);
    rig.wheel->set_display_area({320, 300});
    EXPECT_EQ(detects_with(worker.needs), camera_settings().frame);
    rig.wheel->set_screen_watched(false);
    EXPECT_EQ(detects_with(worker.needs), std::nullopt);
    rig.entries(1);
    rig.wheel->set_screen_watched(true);
    ASSERT_EQ(detects_with(worker.needs), camera_settings().frame);
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->sensor_count, 2);

    // Clear parts that the worker detected as marked ones count as marked.
    const std::shared_ptr<const PartAnalyser> real = worker.needs.analyser;
    const cv::Rect region = sensor_region({640, 480}, camera_settings().frame.sensor_size_px);
    rig.frame(false, 0.1);
    worker.needs.analyser =
        std::make_shared<StandInAnalyser>(real, rig.frames.next(true)(region).clone());
    rig.frame(false, 0.1);
    worker.needs.analyser = real;
    EXPECT_EQ(rig.snapshot()->sensor_count, 3);

    // A clear and a marked part wait, detected with the settings before a live edit that no
    // marker passes (no entry); then two more, detected with those, before the edit is undone
    // (an entry).
    for (const auto& [threshold, count] : {std::pair{255, 3}, std::pair{200, 4}}) {
        SCOPED_TRACE(threshold);
        worker.deliver(rig.frames.next(false), rig.clock.steady().s);
        worker.deliver(rig.frames.next(true), rig.clock.steady().s);
        WheelSettings edited = camera_settings();
        edited.frame.threshold = threshold;
        rig.wheel->settings_changed(edited, false);
        EXPECT_EQ(detects_with(worker.needs), edited.frame);
        rig.timers.advance(0.1);
        EXPECT_EQ(rig.snapshot()->sensor_count, count);
        rig.frame(false, 0.1);
    }
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->sensor_count, 5);
    rig.wheel->stop();
}

// Once the window gives the memory it shows pictures from, the worker is asked to make them
// there while somebody looks, at any scale (enlarged too); they are shown from that memory,
// annotated in place and opaque, and counted as before. Without the memory, or while nobody
// looks, it is not asked for.
TEST_F(WheelTest, DisplayMemoryIsWhereTheWorkerIsAskedToMakeTheShownPictures) {
    Rig& rig = make_rig(camera_settings());
    testing::FakeCaptureWorker& worker = measuring_worker_that_cuts_parts(rig);
    const int sensor = camera_settings().frame.sensor_size_px;
    const std::shared_ptr<PictureMemory> memory = testing::heap_picture_memory(4);

    rig.wheel->set_display_area({960, 900});
    rig.wheel->set_display_memory(memory);
    EXPECT_EQ(without_analyser(worker.needs), (FrameNeeds{sensor, {960, 900}, false, memory}));
    rig.entries(2);
    EXPECT_EQ(rig.snapshot()->sensor_count, 2);
    // Enlarged to 960 x 720 in the memory, the region's outline at one and a half times its
    // place in the whole picture, (245, 165) to (395, 315).
    const cv::Mat shown = rig.events.last_shown;
    ASSERT_EQ(shown.size(), cv::Size(960, 720));
    ASSERT_EQ(shown.type(), CV_8UC4);
    EXPECT_NE(memory->block_of(shown), nullptr);
    EXPECT_EQ(shown.at<cv::Vec4b>(248, 368), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(shown.at<cv::Vec4b>(472, 480), cv::Vec4b(255, 0, 0, 255));

    rig.wheel->set_screen_watched(false);
    EXPECT_EQ(worker.needs, (FrameNeeds{sensor, {}, false, nullptr}));
    rig.wheel->set_screen_watched(true);
    EXPECT_EQ(worker.needs.memory, memory);
    rig.wheel->set_display_memory(nullptr);
    EXPECT_EQ(without_analyser(worker.needs), (FrameNeeds{sensor, {960, 900}, false, nullptr}));
    rig.entries(1);
    EXPECT_EQ(rig.events.last_shown.type(), CV_8UC3);
    EXPECT_EQ(rig.snapshot()->sensor_count, 3);
    rig.wheel->stop();
}

// While nobody looks, the worker is asked for the sensor region alone, and the parts it stores
// count as whole frames do; the screen shows the next whole frame once somebody looks again,
// and the settings window's preview asks for whole frames.
TEST_F(WheelTest, NobodyLookingAsksTheWorkerForTheSensorRegionAloneWhichCountsTheSame) {
    Rig& rig = make_rig(camera_settings());
    testing::FakeCaptureWorker& worker = measuring_worker_that_cuts_parts(rig);
    EXPECT_EQ(worker.needs.sensor_size_px, 0);
    const int sensor = camera_settings().frame.sensor_size_px;
    const std::size_t shown_before = rig.events.shown_frames.size();

    rig.wheel->set_screen_watched(false);
    EXPECT_EQ(worker.needs.sensor_size_px, sensor);
    rig.entries(3);
    rig.timers.advance(0.5);
    EXPECT_EQ(rig.events.shown_frames.size(), shown_before);
    EXPECT_EQ(rig.snapshot()->sensor_count, 3);
    EXPECT_EQ(rig.snapshot()->status, MEASURING);

    // Back on screen: the newest frame is only a part, so the next whole one shows.
    rig.wheel->set_screen_watched(true);
    EXPECT_EQ(worker.needs.sensor_size_px, 0);
    EXPECT_EQ(rig.events.shown_frames.size(), shown_before);
    rig.frame(false);
    ASSERT_EQ(rig.events.shown_frames.size(), shown_before + 1);
    EXPECT_EQ(rig.events.shown_frames.back(), worker.newest_frame_id());

    rig.wheel->set_screen_watched(false);
    EXPECT_EQ(worker.needs.sensor_size_px, sensor);
    rig.wheel->preview_shown();
    EXPECT_EQ(worker.needs.sensor_size_px, 0);
    rig.wheel->preview_hidden();
    EXPECT_EQ(worker.needs.sensor_size_px, sensor);
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->sensor_count, 4);

    rig.wheel->stop();
    ASSERT_EQ(rig.events.records.size(), 1u);
    EXPECT_EQ(rig.events.records[0].rotations, 4 * TURNS_PER_ENTRY);
}

TEST_F(WheelTest, CheckpointsKeepTheGainsForTheNextRunAndAResetDropsThem) {
    Rig& rig = make_rig(camera_settings());
    const std::filesystem::path pending = pending_gains_file(rig.files.history_file);
    rig.wheel->start();
    rig.settle();
    rig.entries(3);  // by 3.1 s
    rig.timers.advance(8.9 - rig.clock.seconds());
    rig.wheel->pending_gains().wait_for_checkpoint();
    EXPECT_FALSE(std::filesystem::exists(pending));

    // 9 s after the wheel was made.
    rig.timers.advance(0.2);
    rig.wheel->pending_gains().wait_for_checkpoint();
    ASSERT_TRUE(std::filesystem::exists(pending));
    nlohmann::json content = nlohmann::json::parse(slurp(pending));
    EXPECT_EQ(content["gains"]["rotations"], 1.5);
    EXPECT_NEAR(content["gains"]["distance"].get<double>(), 3 * METRES_PER_ENTRY, 1e-12);

    rig.entries(2);  // by 9.5 s
    rig.timers.advance(17.9 - rig.clock.seconds());
    rig.wheel->pending_gains().wait_for_checkpoint();
    content = nlohmann::json::parse(slurp(pending));
    EXPECT_EQ(content["gains"]["rotations"], 1.5);
    rig.timers.advance(0.2);
    rig.wheel->pending_gains().wait_for_checkpoint();
    content = nlohmann::json::parse(slurp(pending));
    EXPECT_EQ(content["gains"]["rotations"], 2.5);
    EXPECT_NEAR(content["gains"]["distance"].get<double>(), 5 * METRES_PER_ENTRY, 1e-12);
    EXPECT_EQ(content["gains"]["datetime"], "2024/05/01 22:00");
    EXPECT_TRUE(rig.history().empty());

    // The run ends without a stop; the next one finds the gains.
    testing::StdoutCapture out;
    rig.rebuild(camera_settings());
    EXPECT_NE(out.take().find("前回の測定を復元しました: 回転数+2.5, 距離+3.14m\n"),
              std::string::npos);
    EXPECT_EQ(rig.snapshot()->status, StatusLine({"状態: 前回の測定を復元しました", "gray"}));
    EXPECT_EQ(rig.snapshot()->total_rotations, 0.0);
    const nlohmann::json history = rig.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["rotations"], 2.5);
    EXPECT_EQ(history[0]["distance"], 3.14);
    EXPECT_FALSE(std::filesystem::exists(pending));

    // A reset drops the gains counted since, and the file that kept them.
    rig.wheel->start();
    rig.settle();
    rig.entries(2);
    rig.timers.advance(9.0);
    rig.wheel->pending_gains().wait_for_checkpoint();
    ASSERT_TRUE(std::filesystem::exists(pending));
    rig.wheel->reset();
    EXPECT_FALSE(std::filesystem::exists(pending));
    const auto reset = rig.snapshot();
    EXPECT_EQ(reset->sensor_count, 0);
    EXPECT_EQ(reset->total_rotations, 0.0);
    EXPECT_EQ(reset->total_distance_m, 0.0);
    EXPECT_EQ(reset->unsaved_rotations, 0.0);
    EXPECT_EQ(reset->unsaved_distance_m, 0.0);
    EXPECT_EQ(reset->speed_kmh, 0.0);
    // Counting goes on from zero.
    rig.entries(1);
    rig.wheel->stop();
    ASSERT_EQ(rig.history().size(), 2u);
    EXPECT_EQ(rig.history()[0]["rotations"], 0.5);
}

// ---------------------------------------------------------------------------------------------
// Lost pictures and failures.

TEST_F(WheelTest, ALostPictureIsRetriedOnTheScheduleAndItsOutageCounted) {
    Rig& rig = make_rig(reconnecting(camera_settings()));
    rig.wheel->start();
    rig.settle();
    rig.entries(2);
    // The loss is seen at the display loop's next step, and the gains saved at once.
    rig.fail("lost");
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{"picture_lost: lost"});
    ASSERT_EQ(rig.events.lost_at.size(), 1u);
    const double lost_at = rig.events.lost_at[0];
    ASSERT_EQ(rig.history().size(), 1u);
    EXPECT_EQ(rig.history()[0]["rotations"], 1.0);
    EXPECT_EQ(rig.snapshot()->unsaved_rotations, 0.0);
    EXPECT_EQ(rig.snapshot()->total_rotations, 1.0);

    // Each try fails at once, seen at the loop's step 5 ms later: the next starts 2, 5, 10, 30,
    // 60 and then 60 s after the failure was seen.
    const double delays[] = {2, 5, 10, 30, 60, 60, 60};
    constexpr double STEP_S = FrameFeed::TICK_MS / 1000.0;
    double seen_at = lost_at;
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        SCOPED_TRACE(::testing::Message() << "try " << i + 1);
        rig.timers.advance(seen_at + delays[i] - 0.001 - rig.clock.seconds());
        ASSERT_EQ(rig.workers.made().size(), i + 1);
        rig.timers.advance(0.001);
        ASSERT_EQ(rig.workers.made().size(), i + 2);
        EXPECT_NEAR(rig.made_at.back() - seen_at, delays[i], 1e-6);
        EXPECT_EQ(rig.snapshot()->status, trying(static_cast<int>(i) + 1));
        EXPECT_TRUE(rig.snapshot()->picture_lost);
        if (i + 1 == std::size(delays))
            break;
        rig.workers.current().fail("refused");
        rig.timers.advance(STEP_S);
        seen_at = rig.made_at.back() + STEP_S;
        EXPECT_EQ(rig.snapshot()->status.text.rfind(
                      "状態: 再接続待ち (" + std::to_string(i + 2) + "回目, ", 0),
                  0u);
    }
    EXPECT_TRUE(rig.events.take().empty());
    // The picture is back on the last try.
    rig.frame(false, STEP_S);
    ASSERT_EQ(rig.events.back_at.size(), 1u);
    EXPECT_NEAR(rig.events.outages[0], rig.events.back_at[0] - lost_at, 1e-6);
    EXPECT_GT(rig.events.outages[0], 227.0);
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{"picture_back"});
    EXPECT_EQ(rig.snapshot()->outages.outages, 1);
    EXPECT_NEAR(rig.snapshot()->outages.seconds, rig.events.outages[0], 1e-6);
    EXPECT_FALSE(rig.snapshot()->picture_lost);

    // Counting waits for the warm-up again, then goes on.
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->total_rotations, 1.0);
    rig.settle();
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->total_rotations, 1.5);
    rig.wheel->stop();
    EXPECT_EQ(rig.snapshot()->status, stopped_after(1, 3));
    ASSERT_EQ(rig.history().size(), 2u);
    EXPECT_EQ(rig.history()[0]["rotations"], 0.5);

    // The activity log has the time without a picture.
    double no_picture_s = 0.0;
    for (const ActivityLine& line : activity_lines(rig.files.activity_file))
        no_picture_s += line.no_picture_s;
    EXPECT_NEAR(no_picture_s, rig.events.outages[0], 1e-3);
}

struct ReportedFailure {
    const char* name;
    bool auto_reconnect;
    bool new_camera;  // the failing worker is a new camera's, saved while measuring
};

TEST_F(WheelTest, AFailureThatEndsTheMeasurementIsReportedAfterItsRecordIsSaved) {
    const ReportedFailure failures[] = {
        {"LostWithoutReconnection", false, false},
        {"NewCameraBeforeItsFirstPicture", true, true},
        {"NewCameraWithoutReconnection", false, true},
    };
    for (const ReportedFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        WheelSettings settings = camera_settings();
        settings.auto_reconnect = failure.auto_reconnect;
        Rig& rig = make_rig(settings, failure.name);
        rig.wheel->start();
        rig.settle();
        rig.entries(3);
        if (failure.new_camera) {
            rig.change_camera("cam-b", true);
            rig.timers.advance(0.5);
        }
        rig.fail("refused");
        EXPECT_EQ(rig.events.take(),
                  std::vector<std::string>({"stopped", "connection_failed: refused (measuring)"}));
        ASSERT_EQ(rig.events.history_at_failure.size(), 1u);
        EXPECT_EQ(rig.events.history_at_failure[0]["rotations"], 1.5);
        EXPECT_EQ(rig.events.history_at_failure[0]["distance"], 1.88);
        const auto shown = rig.snapshot();
        EXPECT_FALSE(shown->measuring);
        EXPECT_EQ(shown->status, STOPPED);
        EXPECT_EQ(shown->screen_text, "接続失敗");
        EXPECT_EQ(shown->outages.outages, 0);
        EXPECT_FALSE(rig.wheel->worker()->running());
    }
}

TEST_F(WheelTest, AMeasurementTheProgramStartsRetriesEveryFailureAndAsksNobody) {
    // A camera that refuses from the start, with automatic reconnection off: retried on the
    // schedule until its picture comes, then counted.
    {
        Rig& rig = make_rig(camera_settings(), "refusing");
        testing::StdoutCapture out;
        rig.wheel->start(StartedBy::Program);
        rig.fail("refused");
        // Never reached, the camera is not said to be lost.
        EXPECT_EQ(out.take(), "接続できません: refused\n");
        EXPECT_EQ(rig.events.take(), std::vector<std::string>{"picture_lost: refused"});
        // No picture to lay the outage's notice over: the wait is shown in its place.
        EXPECT_EQ(rig.snapshot()->screen_text, NO_PICTURE_YET_TEXT);
        EXPECT_EQ(rig.snapshot()->notice, "");
        EXPECT_TRUE(rig.snapshot()->measuring);
        EXPECT_TRUE(rig.snapshot()->picture_lost);
        rig.timers.advance(2.0);
        ASSERT_EQ(rig.workers.made().size(), 2u);
        rig.fail("refused");
        rig.timers.advance(5.0);
        ASSERT_EQ(rig.workers.made().size(), 3u);
        rig.settle();
        EXPECT_EQ(rig.events.take(), std::vector<std::string>{"picture_back"});
        EXPECT_EQ(rig.snapshot()->screen_text, "");
        rig.entries(2);
        EXPECT_EQ(rig.snapshot()->total_rotations, 1.0);
        // A later loss is retried too.
        rig.fail("lost");
        EXPECT_EQ(rig.events.take(), std::vector<std::string>{"picture_lost: lost"});
        rig.wheel->stop();
        EXPECT_EQ(rig.history()[0]["rotations"], 1.0);
    }
    // Without a camera: one console line instead of the warning, and the measurement waits for
    // one; a saved camera is tried at once.
    {
        WheelSettings none;
        Rig& rig = make_rig(none, "no-camera");
        testing::StdoutCapture out;
        rig.wheel->start(StartedBy::Program);
        const std::string no_camera = NO_CAMERA_TEXT;
        EXPECT_EQ(out.take(), no_camera + "\n通知: " + no_camera + "\n");
        EXPECT_EQ(rig.events.take(),
                  std::vector<std::string>({"picture_lost: " + no_camera, "alert: " + no_camera}));
        EXPECT_TRUE(rig.snapshot()->measuring);
        EXPECT_EQ(rig.snapshot()->status.text.rfind("状態: 再接続待ち (1回目, ", 0), 0u);
        EXPECT_EQ(rig.snapshot()->screen_text, NO_CAMERA_TEXT);
        EXPECT_TRUE(rig.workers.made().empty());
        rig.change_camera("cam-a", true);
        ASSERT_EQ(rig.workers.made().size(), 1u);
        rig.settle();
        rig.entries(1);
        EXPECT_EQ(rig.snapshot()->sensor_count, 1);
    }
    // The same start by the user asks at the screen, as it always has.
    {
        WheelSettings none;
        Rig& rig = make_rig(none, "by-hand");
        rig.wheel->start();
        EXPECT_EQ(rig.events.take(), std::vector<std::string>{"camera_missing"});
    }
}

// At launch the settings decide whether the program starts a measurement; the user's control
// starts and stops; the settings decide whether closing the window leaves the wheel measuring.
TEST_F(WheelTest, LaunchStartsAsTheSettingsSayAndTheUsersControlToggles) {
    struct Case {
        const char* name;
        bool start_on_launch;
        bool already_measuring;
        bool measuring_after;
        std::vector<std::string> events;  // a start by the program asks nobody
    };
    const Case cases[] = {
        {"asked for, without a camera",
         true,
         false,
         true,
         {std::string("picture_lost: ") + NO_CAMERA_TEXT, std::string("alert: ") + NO_CAMERA_TEXT}},
        {"not asked for", false, false, false, {}},
        {"asked for, already measuring", true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WheelSettings settings;
        settings.start_on_launch = c.start_on_launch;
        Rig& rig = make_rig(settings, c.name);
        testing::StdoutCapture out;
        if (c.already_measuring) {
            rig.wheel->start();
            rig.events.take();
        }
        rig.wheel->launched();
        EXPECT_EQ(rig.wheel->measuring(), c.measuring_after);
        EXPECT_EQ(rig.events.take(), c.events);
        // Only the program's own start says so on the console.
        EXPECT_EQ(out.take().find(NO_CAMERA_TEXT) != std::string::npos, !c.events.empty());
    }

    Rig& rig = make_rig(camera_settings(), "toggled");
    rig.wheel->toggle();
    EXPECT_TRUE(rig.wheel->measuring());
    rig.settle();
    rig.entries(2);
    rig.wheel->toggle();
    EXPECT_FALSE(rig.wheel->measuring());
    EXPECT_EQ(rig.history()[0]["rotations"], 1.0);

    EXPECT_FALSE(rig.wheel->goes_on_without_window());
    WheelSettings in_tray = rig.wheel->settings();
    in_tray.keep_in_tray = true;
    rig.wheel->settings_changed(in_tray, true);
    EXPECT_TRUE(rig.wheel->goes_on_without_window());
}

// ---------------------------------------------------------------------------------------------
// A night with nobody at the screen: the schedule starts and stops it, the alerts tell of it.

TEST_F(WheelTest, TheScheduleRunsTheNightAndTheAlertsTellOfItsGaps) {
    WheelSettings settings = camera_settings();
    settings.schedule = {true, {22, 1}, {23, 30}};
    settings.alerts = {1, 1, true};
    Rig& rig = make_rig(settings);
    const auto status_ends_with = [&rig](const std::string& tail) {
        const std::string text = rig.snapshot()->status.text;
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(status_ends_with(" | 次の測定: 22:01")) << rig.snapshot()->status.text;

    // 22:01: the schedule starts; the camera refuses and is retried, as nobody is there.
    rig.timers.advance(60.0);
    ASSERT_TRUE(rig.wheel->measuring());
    EXPECT_TRUE(status_ends_with(" | 終了予定: 23:30"));
    rig.fail("refused");
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{"picture_lost: refused"});
    // The try 2 s later neither fails nor shows a picture: a minute after the start, the
    // missing picture is announced.
    rig.timers.advance(59.9);
    EXPECT_TRUE(rig.events.take().empty());
    rig.timers.advance(1.0);
    const std::string missing = "カメラの映像が1分間途切れています";
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{"alert: " + missing});
    EXPECT_EQ(rig.snapshot()->alerts, std::vector<std::string>{missing});

    // The picture comes at 22:03:01, 2 min 1 s after the start.
    rig.timers.advance(60.0);
    rig.settle();
    EXPECT_EQ(rig.events.take(),
              std::vector<std::string>(
                  {"picture_back", "alert: カメラの映像が戻りました (切断時間 2分)"}));
    EXPECT_TRUE(rig.snapshot()->alerts.empty());
    rig.entries(2);

    // An hour without a turn, once; a turn ends the silence.
    rig.timers.advance(3600.0);
    rig.timers.advance(3.0);
    EXPECT_EQ(
        rig.events.take(),
        std::vector<std::string>{"alert: ホイールが1時間回っていません (最後の回転 05/01 22:03)"});
    rig.entries(1);
    EXPECT_TRUE(rig.snapshot()->alerts.empty());

    // 23:30: the schedule stops and saves the night; its summary is the last alert.
    rig.timers.advance(23.5 * 3600.0 - 22 * 3600.0 - rig.clock.seconds() + 1.0);
    EXPECT_FALSE(rig.wheel->measuring());
    ASSERT_EQ(rig.history().size(), 1u);
    EXPECT_EQ(rig.history()[0]["rotations"], 1.5);
    const std::vector<std::string> at_stop = rig.events.take();
    ASSERT_EQ(at_stop.size(), 2u);
    EXPECT_EQ(at_stop[0], "stopped");
    EXPECT_EQ(at_stop[1], "alert: " + rig.events.records.back().summary);
    EXPECT_TRUE(status_ends_with(" | 次の測定: 22:01"));
}

// ---------------------------------------------------------------------------------------------
// A change of camera.

TEST_F(WheelTest, ASavedCameraChangeGoesOnMeasuringWithTheGainsOnTheNewCamera) {
    Rig& rig = make_rig(camera_settings());
    rig.wheel->start();
    rig.settle();
    rig.entries(3);
    ASSERT_EQ(rig.snapshot()->sensor_count, 3);

    rig.change_camera("cam-b", true);
    EXPECT_EQ(rig.worker_states(), "cam-a stopped, cam-b running");
    EXPECT_EQ(source_text(rig.wheel->worker()->target_source()), "cam-b");
    auto shown = rig.snapshot();
    EXPECT_EQ(shown->status, CONNECTING);
    EXPECT_EQ(shown->screen_text, "接続中...");
    EXPECT_TRUE(shown->measuring);
    EXPECT_EQ(shown->sensor_count, 3);
    EXPECT_EQ(shown->unsaved_rotations, 1.5);

    // The new camera's picture: a marker in the region waits until it is clear, and the
    // warm-up runs again.
    rig.frame(true);
    EXPECT_EQ(rig.snapshot()->status, WAITING_FOR_CLEAR);
    rig.frame(false);
    EXPECT_EQ(rig.snapshot()->status, WARMING_UP);
    rig.entries(1);
    EXPECT_EQ(rig.snapshot()->sensor_count, 3);
    rig.clear_for(2.0);
    EXPECT_EQ(rig.snapshot()->status, MEASURING);
    rig.entries(2);
    EXPECT_EQ(rig.snapshot()->sensor_count, 5);

    rig.wheel->stop();
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{"stopped"});
    shown = rig.snapshot();
    EXPECT_EQ(shown->status, STOPPED);
    EXPECT_EQ(shown->outages.outages, 0);
    EXPECT_EQ(shown->outages.seconds, 0.0);
    const nlohmann::json history = rig.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["rotations"], 2.5);
    EXPECT_EQ(history[0]["distance"], 3.14);
}

struct SettingsChange {
    std::string camera;
    std::string transport;
    bool saved;
};

struct ChangeCase {
    const char* name;
    std::vector<SettingsChange> changes;
    std::string workers;  // after them
    bool replaced;        // the worker was replaced: counting waits for the warm-up again
};

TEST_F(WheelTest, OnlyASavedChangeOfCameraOrTransportReplacesTheWorker) {
    const ChangeCase cases[] = {
        {"LiveEdit", {{"cam-b", "tcp", false}}, "cam-a running", false},
        {"SavedWithTheSameCamera", {{"cam-a", "tcp", true}}, "cam-a running", false},
        {"SavedCamera", {{"cam-b", "tcp", true}}, "cam-a stopped, cam-b running", true},
        {"SavedTransport", {{"cam-a", "udp", true}}, "cam-a stopped, cam-a/udp running", true},
        {"LiveEditThenSaved",
         {{"cam-b", "tcp", false}, {"cam-b", "tcp", true}},
         "cam-a stopped, cam-b running",
         true},
        {"SavedBackAfterALiveEdit",
         {{"cam-b", "tcp", false}, {"cam-a", "tcp", true}},
         "cam-a running",
         false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool measuring : {true, false}) {
            SCOPED_TRACE(measuring ? "measuring" : "previewing");
            Rig& rig = make_rig(camera_settings(),
                                std::string(c.name) + (measuring ? "-measuring" : "-previewing"));
            if (measuring) {
                rig.wheel->start();
                rig.settle();
            } else {
                rig.wheel->preview_shown();
                rig.frame(false);
            }
            for (const SettingsChange& change : c.changes) {
                WheelSettings settings = rig.wheel->settings();
                settings.camera = CaptureSource(change.camera);
                settings.transport = change.transport;
                rig.wheel->settings_changed(settings, change.saved);
            }
            EXPECT_EQ(rig.worker_states(), c.workers);
            EXPECT_EQ(rig.wheel->measuring(), measuring);
            rig.frame(false);
            EXPECT_EQ(rig.snapshot()->status, !measuring   ? ADJUSTING
                                              : c.replaced ? WARMING_UP
                                                           : MEASURING);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A night.

TEST_F(WheelTest, TenMinutesOfFramesGiveTheirGainsRecordAndActivityMinutes) {
    Rig& rig = make_rig(camera_settings());
    rig.timers.advance(30.0);  // the measurement starts at 22:00:30
    const auto began = std::chrono::steady_clock::now();
    rig.wheel->start();
    // 30 frames a second; a marker enters the region in frames 15 to 17 of each second.
    constexpr int FRAMES = 10 * 60 * 30;
    for (int i = 0; i < FRAMES; ++i) {
        const int in_second = i % 30;
        rig.frame(in_second >= 15 && in_second <= 17);
    }
    rig.wheel->stop();
    std::cout << "10 minutes of frames took "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
              << " s\n";

    // The marker of each second counts from the third one on: the first two enter in the
    // warm-up.
    const int entries = 600 - 2;
    ASSERT_EQ(rig.wheel->seen_frames.size(), static_cast<std::size_t>(FRAMES));
    const auto shown = rig.snapshot();
    EXPECT_EQ(shown->sensor_count, entries);
    EXPECT_EQ(shown->total_rotations, entries * TURNS_PER_ENTRY);
    EXPECT_NEAR(shown->total_distance_m, entries * METRES_PER_ENTRY, 1e-9);
    const nlohmann::json history = rig.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["rotations"], 299.0);
    EXPECT_EQ(history[0]["distance"], 375.73);
    EXPECT_EQ(history[0]["datetime"], "2024/05/01 22:10");
    EXPECT_FALSE(std::filesystem::exists(pending_gains_file(rig.files.history_file)));
    ASSERT_EQ(rig.events.records.size(), 1u);
    EXPECT_EQ(rig.events.records[0].summary.rfind(
                  "測定まとめ: 22:00〜22:10 (0時間10分), 活動 11分, 回転数 299.0, 距離 375.73m", 0),
              0u)
        << rig.events.records[0].summary;

    // One line per minute from 22:01 to the partial one of the stop, ending 22:11.
    const std::vector<ActivityLine> lines = activity_lines(rig.files.activity_file);
    ASSERT_EQ(lines.size(), 11u);
    long long logged = 0;
    for (std::size_t m = 0; m < lines.size(); ++m) {
        SCOPED_TRACE(::testing::Message() << "minute " << m);
        const ActivityLine& line = lines[m];
        EXPECT_EQ(line.time.hour, 22);
        EXPECT_EQ(line.time.minute, static_cast<int>(m) + 1);
        EXPECT_EQ(line.time.second, 0);
        EXPECT_EQ(line.time.offset_minutes, 9 * 60);
        // The measurement began at half past the first minute and ended half past the last.
        const long long expected = m == 0 ? 28 : m == 10 ? 30 : 60;
        EXPECT_EQ(line.entries, expected);
        EXPECT_EQ(line.rotations, expected * TURNS_PER_ENTRY);
        EXPECT_NEAR(line.distance_m, expected * METRES_PER_ENTRY, 1e-9);
        EXPECT_EQ(line.no_picture_s, 0.0);
        logged += line.entries;
        // Watchers were told of each minute as it was handed to the log.
        ASSERT_LT(m, rig.events.minutes.size());
        EXPECT_EQ(activity_line_text(rig.events.minutes[m]).rfind("2024-05-01T22:", 0), 0u);
        EXPECT_EQ(rig.events.minutes[m].entries, line.entries);
        EXPECT_EQ(rig.events.minutes[m].distance_m, line.distance_m);
    }
    EXPECT_EQ(logged, entries);
    EXPECT_EQ(rig.events.minutes.size(), lines.size());
}

// ---------------------------------------------------------------------------------------------
// The snapshot across threads.

TEST_F(WheelTest, ASnapshotReadOnAnotherThreadIsWholeWhileTheWheelTicks) {
    Rig& rig = make_rig(camera_settings());
    rig.wheel->start();
    rig.settle();
    const Wheel& wheel = *rig.wheel;

    std::atomic<bool> done{false};
    std::atomic<long long> reads{0};
    std::vector<std::string> faults;  // the reader's, read after it ended
    std::thread reader([&] {
        int last_count = 0;
        long long last_serial = 0;
        const auto fault = [&faults](const std::string& text) {
            if (faults.size() < 10)
                faults.push_back(text);
        };
        while (!done.load()) {
            const std::shared_ptr<const WheelSnapshot> s = wheel.snapshot();
            if (s->total_rotations != s->sensor_count * TURNS_PER_ENTRY ||
                s->unsaved_rotations != s->total_rotations)
                fault("rotations " + std::to_string(s->total_rotations) + " for " +
                      std::to_string(s->sensor_count) + " entries");
            if (std::abs(s->total_distance_m - s->sensor_count * METRES_PER_ENTRY) > 1e-9 ||
                s->unsaved_distance_m != s->total_distance_m)
                fault("distance " + std::to_string(s->total_distance_m));
            if (s->sensor_count < last_count || s->image_serial < last_serial)
                fault("went back to " + std::to_string(s->sensor_count) + " entries, image " +
                      std::to_string(s->image_serial));
            last_count = s->sensor_count;
            last_serial = s->image_serial;
            if (s->status.text.rfind("状態: ", 0) != 0 || s->status.colour.empty())
                fault("status " + s->status.text);
            if (!s->measuring || !s->screen_text.empty() || !s->notice.empty())
                fault("state");
            if (s->image.size() != cv::Size(640, 480) || s->image.type() != CV_8UC3) {
                fault("image");
            } else {
                // The image is never written once published: two reads of it agree.
                const cv::Scalar first = cv::sum(s->image);
                long long bytes = 0;
                for (int y = 0; y < s->image.rows; ++y) {
                    const unsigned char* row = s->image.ptr<unsigned char>(y);
                    for (int x = 0; x < s->image.cols * 3; ++x)
                        bytes += row[x];
                }
                if (static_cast<double>(bytes) != first[0] + first[1] + first[2])
                    fault("image changed while read");
            }
            ++reads;
        }
    });
    while (reads.load() == 0)
        std::this_thread::yield();

    // 3000 steps of the display loop, a frame every 7th, a marker every 10th frame.
    for (int tick = 0; tick < 3000; ++tick) {
        if (tick % 7 == 0) {
            const int frame = tick / 7;
            rig.workers.current().deliver(rig.frames.next(frame % 10 == 5), rig.clock.steady().s);
        }
        rig.timers.advance(FrameFeed::TICK_MS / 1000.0);
    }
    done = true;
    reader.join();

    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_GT(reads.load(), 0);
    // 429 frames: a marker in frames 5, 15, ... 425.
    EXPECT_EQ(rig.snapshot()->sensor_count, 43);
    std::cout << reads.load() << " snapshots read\n";
}

}  // namespace
}  // namespace velkarin
