#pragma once

#include <QColor>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/capture/video_thread.h"
#include "tests/support/fake_capture_worker.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/temp_dir.h"
#include "windows/main/main_app.h"

class QLabel;
class QPushButton;

namespace velkarin::testing {

// A wheel with a record of the frames that the display loop hands to its stages. GUI thread
// only.
class ObservedWheel : public Wheel {
public:
    using Wheel::Wheel;

    void count_frame(const CapturedFrame& frame, double time) override;
    cv::Mat process_frame(CapturedFrame& frame, double time, double fps) override;
    cv::Mat process_again(CapturedFrame& frame, double fps) override;

    // The ids of the frames processed for the screen, new or again, in order.
    std::vector<long long> processed;
    // The ids of the frames passed to counting (while measuring), in order.
    std::vector<long long> counted;
    // When not empty, shown in place of the processed image.
    cv::Mat shown;
    // When set, changes each frame before it is processed (frames of other kinds, failures).
    std::function<void(cv::Mat&)> alter;
};

// What the window asked of the desktop: the alerts it showed and the sleep inhibitor's state.
struct DesktopRecord {
    std::vector<std::string> notified;
    int holds = 0;  // calls of hold() while not held
    bool held = false;
    // Where the window keeps the phone page's token.
    FakeCredentialStore token_store;
};

// Desktop parts that only write into `record`, which must outlive them; the start-up entry in
// `folder`/autostart, for an executable `folder`/velkarin.
DesktopParts recording_desktop(DesktopRecord& record, const std::filesystem::path& folder);

// The main window on an ObservedWheel, whose records it shows under the same names.
class ObservedApp : public MainApp {
public:
    ObservedApp(const AppFiles& files, CredentialStore& credentials, WheelParts parts,
                DesktopParts desktop);

    ObservedWheel& observed() { return static_cast<ObservedWheel&>(wheel()); }

    std::vector<long long>& processed;
    std::vector<long long>& counted;
    cv::Mat& shown;
    std::function<void(cv::Mat&)>& alter;
};

// Closes every modal message box that opens while it lives, from a timer on the GUI thread
// (a box's own event loop runs timers), with the box's first button, and keeps its title and
// text. Any other modal window is left open and counted as a fault.
class ModalBoxWatcher : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ModalBoxWatcher();

    std::vector<Box> boxes;
    int other_modal_windows = 0;
    // Runs while each box is still open, before it is closed.
    std::function<void()> while_open;

private:
    void poll();

    QTimer timer_;
};

// Files in a fresh folder, a fake credential store and one main window built on them. The
// window's clock is `now`, moved on by hand, unless a test asks for the real clock.
class MainAppFixture : public TempDirTest {
protected:
    void TearDown() override;

    AppFiles files() const;
    // Writes config.json from `settings` (keys not given keep their defaults).
    void write_config(const nlohmann::json& settings);
    // Builds the window on the files, `ops` and `make_worker`; `real_clock` selects the
    // monotonic clock, and `activity_timing` the activity log's wall clock and minute length.
    ObservedApp& make_app(bool real_clock = false, ActivityTiming activity_timing = {});
    // The activity log's wall clock moving with `now`, from a whole minute on (WALL_START at
    // `now` 1000), its monotonic clock `now` itself, with minutes of 60 s.
    ActivityTiming wall_minutes() {
        return {[this] { return wall(); },
                [this] {
                    return std::chrono::steady_clock::time_point(
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(now)));
                },
                std::chrono::seconds(60)};
    }
    std::chrono::system_clock::time_point wall() const {
        return WALL_START + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(now - 1000.0));
    }
    // 2027-01-15 08:00:00 UTC.
    static inline const std::chrono::system_clock::time_point WALL_START{
        std::chrono::seconds(1'800'000'000)};
    // The history file's records, newest first; empty when the file does not exist.
    std::vector<nlohmann::json> history_records() const;
    // The activity log's lines, oldest first; `stats` (when given) receives the read's
    // counts. A log that cannot be read fails the test and gives no line.
    std::vector<ActivityLine> activity_lines(ActivityReadStats* stats = nullptr) const;

    // Makes a wheel video with the generator in the test's folder (`options` beyond --output);
    // its ground truth lies beside it as <name>.truth.csv.
    std::filesystem::path wheel_video(const std::string& name, const std::string& options) const;

    // The marker entries that the replay tool counts in `video` with the default settings,
    // counted once per video (the replay takes a second or more).
    int replay_count(const std::filesystem::path& video) const;
    // The ground truth's entry times of a generated video, in seconds.
    static std::vector<double> truth_times(const std::filesystem::path& video);
    // A short wheel video, 320 x 240 at 30 frames a second, whose wheel stands still through
    // the connection, the wait for a clear region and the warm-up, turns far enough for three
    // entries and stands still again.
    std::filesystem::path three_entry_video() const;
    // With the window built on a source that streams `video`: presses the start button, lets
    // the stream run until the entries that the replay tool counts are counted, presses the
    // stop button, and checks the three cards and the one history record.
    void measure_end_to_end(const std::filesystem::path& video);

    // Runs the event loop until `condition` holds or `limit_ms` has passed; true if it held.
    static bool wait_for(const std::function<bool()>& condition, int limit_ms);

    // A black 640 x 480 frame, with a bright 50-pixel square in the middle when `marker`.
    static cv::Mat synthetic_frame(bool marker);
    // Hands the window `entries` marker entries through process_image, each after an empty
    // frame, 0.1 s apart on the window's clock. With `settle`, first an empty frame that ends
    // the wait for a clear region and 2.5 s for the warm-up.
    void feed_entries(int entries, bool settle = true);

    // Hands `worker` a clear frame, the warm-up and `entries` marker entries, 0.1 s apart on
    // `now`, with its frame times on `now` too.
    void deliver_entries(FakeCaptureWorker& worker, int entries);
    // The three cards show `entries` entries, and the history holds one record of them.
    void expect_cards_and_one_record(int entries);

    // The colour of a button's face, read from its rendering, and of a label's text.
    static QColor button_colour(QPushButton& button);
    static QColor text_colour(const QLabel& label);

    FakeCredentialStore store;
    // How the window writes its files; tests make writes fail through it.
    FileOps ops;
    // How the window makes its capture workers; tests pass fakes through it.
    CaptureWorkerFactory make_worker = make_video_thread;
    // The window's wall clock when set; the system's otherwise.
    std::function<WallTime()> wall_clock;
    // What the window showed of the desktop: its notifier and sleep inhibitor are fakes.
    DesktopRecord desktop;
    double now = 1000.0;
    std::unique_ptr<ObservedApp> app;

private:
    mutable std::map<std::filesystem::path, int> replay_counts_;  // replay_count's
};

// The theme's button colour and the counts each entry adds with the default settings (two
// markers, a 40 cm wheel).
inline const QColor THEME_BUTTON{"#1F6AA5"};
inline constexpr double ROTATIONS_PER_ENTRY = 0.5;
inline constexpr double METRES_PER_ENTRY = 0.6283185307179586;

}  // namespace velkarin::testing
