/*
 * Runs the real main window in tests with its surroundings replaced by recorders. make_app builds
 * an ObservedApp whose wheel logs the frame ids it receives and whose desktop parts write into a
 * DesktopRecord. Tests then either play a generated video through the window in real time, or push
 * synthetic frames while moving `now`, the fixture's own clock, by hand. Results are read back
 * from the labels, the history file and the activity log. The window must be gone before the
 * fixture's base is torn down, which TearDown sees to.
 */
#include "main_app_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "core/capture/video_thread.h"
#include "core/common/number_format.h"

namespace velkarin::testing {

// Frames that come through here are logged in `counted` but not in `processed`, so a test can tell
// counting from full processing.
void ObservedWheel::count_frame(const CapturedFrame& frame, double time) {
    counted.push_back(frame.frame_id);
    CapturedFrame altered = frame;
    if (alter)
        alter(altered.image);
    Wheel::count_frame(altered, time);
}

cv::Mat ObservedWheel::process_frame(CapturedFrame& frame, double time, double fps) {
    processed.push_back(frame.frame_id);
    // Asked before the base class runs, so the log reflects whether a measurement was on when the
    // frame arrived, not what processing it changed.
    if (measuring())
        counted.push_back(frame.frame_id);
    if (alter)
        alter(frame.image);
    cv::Mat result = Wheel::process_frame(frame, time, fps);
    // The base class has done its counting by now; `shown` replaces just the picture. The clone
    // keeps whoever draws on the result from changing the test's own image.
    return shown.empty() ? result : shown.clone();
}

// A repeated frame adds its id to `processed` once more and leaves `counted` alone, as it is no
// new frame to count.
cv::Mat ObservedWheel::process_again(CapturedFrame& frame, double fps) {
    processed.push_back(frame.frame_id);
    if (alter)
        alter(frame.image);
    cv::Mat result = Wheel::process_again(frame, fps);
    return shown.empty() ? result : shown.clone();
}

namespace {

class RecordingNotifier : public Notifier {
public:
    explicit RecordingNotifier(DesktopRecord& record) : record_(record) {}
    void notify(const std::string& text) override { record_.notified.push_back(text); }

private:
    DesktopRecord& record_;
};

class RecordingInhibitor : public SleepInhibitor {
public:
    explicit RecordingInhibitor(DesktopRecord& record) : record_(record) {}
    void hold() override {
        // Counts changes from released to held, not calls: hold, hold, release, hold gives 2.
        if (!record_.held)
            ++record_.holds;
        record_.held = true;
    }
    void release() override { record_.held = false; }

private:
    DesktopRecord& record_;
};

// Hands every call to a store that the test keeps.
class ForwardingStore : public CredentialStore {
public:
    explicit ForwardingStore(CredentialStore& to) : to_(to) {}
    ReadResult read_password() override { return to_.read_password(); }
    bool write_password(const std::string& password, std::string& error) override {
        return to_.write_password(password, error);
    }
    bool remove_password(std::string& error) override { return to_.remove_password(error); }

private:
    CredentialStore& to_;
};

}  // namespace

// The notifier is made later, when the factory is called, and the other recorders keep references
// too, so `record` must outlive the window. LoginStart gets paths inside `folder`, which keeps the
// test away from the user's real autostart entries.
DesktopParts recording_desktop(DesktopRecord& record, const std::filesystem::path& folder) {
    return {[&record](QSystemTrayIcon*) { return std::make_unique<RecordingNotifier>(record); },
            std::make_unique<RecordingInhibitor>(record),
            std::make_unique<LoginStart>(folder / "velkarin", folder / "autostart"),
            std::make_unique<ForwardingStore>(record.token_store)};
}

// MainApp makes its wheel through the factory passed here, so the wheel is an ObservedWheel. The
// members after it are initialised once the base is complete, which is why observed() can already
// reach that wheel.
ObservedApp::ObservedApp(const AppFiles& files, CredentialStore& credentials, WheelParts parts,
                         DesktopParts desktop)
    : MainApp(
          files, credentials, std::move(parts),
          [](const WheelFiles& wheel_files, WheelSettings settings, WheelParts wheel_parts) {
              return std::make_unique<ObservedWheel>(wheel_files, std::move(settings),
                                                     std::move(wheel_parts));
          },
          std::move(desktop)),
      processed(observed().processed),
      counted(observed().counted),
      shown(observed().shown),
      alter(observed().alter) {}

ModalBoxWatcher::ModalBoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, &ModalBoxWatcher::poll);
    // A modal box runs its own event loop inside the call that opened it. The timer still fires in
    // that loop, so poll can close the box while the test itself is blocked.
    timer_.start(20);
}

void ModalBoxWatcher::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr)
        return;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
        // Raised at each poll that meets such a window, so one that stays open adds about one
        // every 20 ms. The window is left open for the test to deal with.
        ++other_modal_windows;
        return;
    }
    // Title, text and icon are copied before the click, as the box may be gone afterwards.
    // `while_open` runs with the box still up and must not destroy it, because its button is
    // pressed next.
    boxes.push_back({box->windowTitle(), box->text(), box->icon()});
    if (while_open)
        while_open();
    box->buttons().front()->click();
}

// The window goes first, then its capture threads get up to 8 s to end, so that none runs on into
// the next test. The check is an EXPECT, so the base tear-down still happens when a thread hangs.
void MainAppFixture::TearDown() {
    app.reset();
    EXPECT_TRUE(wait_for([] { return VideoThread::threads_alive() == 0; }, 8000))
        << "a capture thread did not end";
    TempDirTest::TearDown();
}

AppFiles MainAppFixture::files() const {
    return {dir / "config.json", dir / "history.json", get_resource_path("icon.ico"),
            dir / "velkarin.log", dir / "activity.csv"};
}

void MainAppFixture::write_config(const nlohmann::json& settings) {
    put(dir / "config.json", settings.dump());
}

ObservedApp& MainAppFixture::make_app(bool real_clock, ActivityTiming activity_timing) {
    app.reset();  // the guard port is free again before the next window takes it
    WheelParts parts{make_worker, {}, {}, std::move(activity_timing), ops, {}};
    // With this clock, time stands still until a test adds to `now`; the lambda reads the member
    // at each call, so later changes take effect.
    if (!real_clock)
        parts.clocks.counting = [this] { return CountingTime{now}; };
    if (wall_clock)
        parts.clocks.wall = wall_clock;
    app = std::make_unique<ObservedApp>(files(), store, std::move(parts),
                                        recording_desktop(desktop, dir));
    return *app;
}

std::filesystem::path MainAppFixture::wheel_video(const std::string& name,
                                                  const std::string& options) const {
    const std::filesystem::path video = dir / (name + ".mp4");
    const std::filesystem::path log = dir / (name + ".log");
    // The shell splits `options` into separate arguments, while the quotes keep a path with spaces
    // whole. A path must not contain a single quote itself.
    const std::string command = std::string(WHEELGEN_EXE) + " --output '" + video.string() + "' " +
                                options + " > '" + log.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(log);
    std::filesystem::remove(log);
    return video;
}

// Runs the replay tool once per path and remembers the answer, so a video written again under the
// same name would get the old count.
int MainAppFixture::replay_count(const std::filesystem::path& video) const {
    if (const auto known = replay_counts_.find(video); known != replay_counts_.end())
        return known->second;
    const std::filesystem::path out = dir / "replay.txt";
    const std::string command =
        std::string(REPLAY_EXE) + " '" + video.string() + "' > '" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(out);
    const std::string text = slurp(out);
    std::filesystem::remove(out);
    const auto at = text.find("sensor_count=");
    EXPECT_NE(at, std::string::npos) << text;
    // The offset 13 is the length of "sensor_count=", and stoi stops at the first character after
    // the digits: "sensor_count=3" gives 3. Without the text the result is -1, which no real count
    // equals.
    const int count = at == std::string::npos ? -1 : std::stoi(text.substr(at + 13));
    replay_counts_[video] = count;
    return count;
}

// Reads the file beside the video, wheel.truth.csv for wheel.mp4. After the header each line gives
// the number before its first comma, so "2.75,1" yields 2.75.
std::vector<double> MainAppFixture::truth_times(const std::filesystem::path& video) {
    std::filesystem::path truth = video;
    truth.replace_extension(".truth.csv");
    std::istringstream lines(slurp(truth));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time_s,marker");
    std::vector<double> times;
    while (std::getline(lines, line))
        times.push_back(std::stod(line.substr(0, line.find(','))));
    return times;
}

// The profile has to put its first entry later than 2.5 s, or measure_end_to_end fails; hence the
// long opening stop.
std::filesystem::path MainAppFixture::three_entry_video() const {
    return wheel_video("wheel",
                       "--size 320x240 --fps 30 --markers 2 "
                       "--profile stop:2.6,hold:3:0.5,stop:1.5");
}

void MainAppFixture::measure_end_to_end(const std::filesystem::path& video) {
    // Every entry of the truth comes well after the warm-up, which starts at the click, before
    // the stream's first frame: the replay tool's count is what the window must count.
    const std::vector<double> truth = truth_times(video);
    ASSERT_FALSE(truth.empty());
    EXPECT_GT(truth.front(), 2.5);
    const int expected = replay_count(video);
    ASSERT_EQ(expected, static_cast<int>(truth.size()));

    // A box (the stream lost before the count was reached) is closed and reported: left open,
    // its own event loop would hold the test until the test runner gives up on it.
    ModalBoxWatcher boxes;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const bool reached =
        wait_for([&] { return app->wheel().counting().sensor_count >= expected; }, 20000);
    // Boxes are reported before the ASSERT below, which leaves the function and would otherwise
    // hide why the count was not reached.
    for (const ModalBoxWatcher::Box& box : boxes.boxes)
        ADD_FAILURE() << "box while measuring: " << box.title.toStdString() << ": "
                      << box.text.toStdString();
    ASSERT_TRUE(reached) << "counted " << app->wheel().counting().sensor_count << " of "
                         << expected;
    // The wait above ends as soon as the expected count is there. Letting the stream run a little
    // longer gives a surplus count time to arrive, and the exact comparison of the cards then
    // exposes it.
    QTest::qWait(300);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_FALSE(app->wheel().measuring());

    expect_cards_and_one_record(expected);
}

void MainAppFixture::expect_cards_and_one_record(int entries) {
    const double rotations = entries * ROTATIONS_PER_ENTRY;
    const double metres = entries * METRES_PER_ENTRY;
    EXPECT_EQ(app->lbl_sensor->text(), QString::number(entries) + " 回");
    EXPECT_EQ(app->lbl_rotations->text().toStdString(), format_fixed(rotations, 1) + " 回");
    EXPECT_EQ(app->lbl_distance->text().toStdString(), format_fixed(metres, 2) + " m");
    const std::vector<nlohmann::json> records = history_records();
    // Guards records[0] and also requires that the test has saved no other measurement. The record
    // holds rounded figures, so 1.884 m is expected as round(188.4) / 100 = 1.88.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0]["rotations"].get<double>(), std::round(rotations * 10) / 10);
    EXPECT_DOUBLE_EQ(records[0]["distance"].get<double>(), std::round(metres * 100) / 100);
}

void MainAppFixture::deliver_entries(FakeCaptureWorker& worker, int entries) {
    // Maps the test's time onto the steady clock so that `now` falls on the present: a frame
    // stamped 0.1 s before `now` appears 0.1 s old. The function uses the fixture, so the worker
    // must not call it after the fixture is gone.
    worker.to_steady = [this](double time) {
        const auto steady = std::chrono::steady_clock::now().time_since_epoch();
        return time - now + std::chrono::duration<double>(steady).count();
    };
    now += 0.1;
    worker.deliver(synthetic_frame(false), now);
    // Carries the clock past the warm-up before the first marker. Each entry then takes a dark
    // frame and a marker frame 0.1 s apart, so three entries move `now` by 0.1 + 2.5 + 0.6 = 3.2 s
    // in total.
    now += 2.5;
    for (int i = 0; i < entries; ++i) {
        now += 0.1;
        worker.deliver(synthetic_frame(false), now);
        now += 0.1;
        worker.deliver(synthetic_frame(true), now);
    }
}

std::vector<nlohmann::json> MainAppFixture::history_records() const {
    if (!std::filesystem::exists(dir / "history.json"))
        return {};
    const nlohmann::json parsed = nlohmann::json::parse(slurp(dir / "history.json"));
    return {parsed.begin(), parsed.end()};
}

// On failure the test is marked as failed, the list comes back empty and `stats` keeps its old
// contents.
std::vector<ActivityLine> MainAppFixture::activity_lines(ActivityReadStats* stats) const {
    std::vector<ActivityLine> lines;
    ActivityReadStats read_stats;
    std::string error;
    if (!read_activity_log(
            dir / "activity.csv", [&](const ActivityLine& line) { lines.push_back(line); },
            read_stats, error)) {
        ADD_FAILURE() << "activity.csv: " << error;
        return {};
    }
    if (stats != nullptr)
        *stats = read_stats;
    return lines;
}

// Qt events are processed while waiting, so timers and queued signals can make the condition true;
// a plain sleep would block them.
bool MainAppFixture::wait_for(const std::function<bool()>& condition, int limit_ms) {
    return QTest::qWaitFor(condition, limit_ms);
}

cv::Mat MainAppFixture::synthetic_frame(bool marker) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    // The square is centred on the frame, 295 + 25 = 320 and 215 + 25 = 240. Its 2500 white pixels
    // are far above the default min_blob_area of 50 and threshold of 200.
    if (marker)
        cv::rectangle(frame, cv::Rect(295, 215, 50, 50), cv::Scalar::all(255), cv::FILLED);
    return frame;
}

void MainAppFixture::feed_entries(int entries, bool settle) {
    const auto feed = [this](bool marker) {
        CapturedFrame frame{synthetic_frame(marker)};
        // The qualified call goes past the ObservedWheel override, so these frames leave no trace
        // in `processed` or `counted`, and `alter` and `shown` do not apply.
        app->wheel().Wheel::process_frame(frame, now, 0.0);
    };
    // Pass `settle` as false to add entries to a measurement that is already past its warm-up.
    if (settle) {
        now += 0.1;
        feed(false);
        now += 2.5;
    }
    for (int i = 0; i < entries; ++i) {
        now += 0.1;
        feed(false);
        now += 0.1;
        feed(true);
    }
}

QColor MainAppFixture::button_colour(QPushButton& button) {
    // Samples the button as drawn, so a colour set by a style sheet is seen too, which the palette
    // need not show.
    const QImage image = button.grab().toImage();
    return image.pixelColor(10, image.height() / 2);
}

QColor MainAppFixture::text_colour(const QLabel& label) {
    return label.palette().color(QPalette::WindowText);
}

}  // namespace velkarin::testing
