// The main window in-process, offscreen, on files in a temporary folder: start-up, measurement
// control, the display loop on local videos from the wheel-video generator, and the fitting of
// images into the video area.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <set>
#include <thread>
#include <utility>

#include "core/activity/activity_log.h"
#include "core/common/local_time.h"
#include "core/common/text_file.h"
#include "core/settings/camera_source.h"
#include "main_app_fixture.h"
#include "platform/single_instance.h"
#include "tests/support/fake_capture_worker.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/loopback_port.h"
#include "tests/support/manual_timers.h"
#include "tests/support/temp_dir.h"
#include "windows/look/look_and_feel.h"
#include "windows/main/frame_display.h"
#include "windows/main/main_app.h"
#include "windows/main/video_frame.h"

using namespace velkarin;
using velkarin::testing::FakeCredentialStore;
using velkarin::testing::MainAppFixture;
using velkarin::testing::METRES_PER_ENTRY;
using velkarin::testing::ModalBoxWatcher;
using velkarin::testing::ObservedApp;
using velkarin::testing::ROTATIONS_PER_ENTRY;
using velkarin::testing::StdoutCapture;
using velkarin::testing::THEME_BUTTON;

namespace {

// Base for the tests that build a MainApp directly: the paths come from files() and lie in the
// test's own temporary folder, and the Tapo password comes from the fake store instead of the
// desktop's credential store. Tests put the files they need into the folder before they construct
// the window, because the constructor reads them.
class MainAppTest : public velkarin::testing::TempDirTest {
protected:
    // The fields are filled by position: config, history, icon, log, activity. Two exchanged paths
    // would still compile, so keep the order of AppFiles. Nothing is created here, and only the
    // icon is a real resource outside the temporary folder.
    AppFiles files() const {
        return {dir / "config.json", dir / "history.json", get_resource_path("icon.ico"),
                dir / "velkarin.log", dir / "activity.csv"};
    }
    FakeCredentialStore store;
};

}  // namespace

// Start-up must read config.json, history.json and the credential store without a word on stdout,
// which the capture around the constructor checks. The window is built but not shown, so its size
// here is the one it asks for itself.
TEST_F(MainAppTest, ConstructionReadsBothStoresAndSetsUpTheWindow) {
    put(dir / "config.json", R"({"threshold": 77})");
    put(dir / "history.json",
        R"([{"datetime": "2024/05/01 09:05", "rotations": 1.0, "distance": 1.26}])");
    // The password is given to the store only; the config.json above has no such key. When it
    // turns up under "tapo_password" in the settings, it was merged in from the store during
    // construction.
    store.entry = "pw-stored";
    StdoutCapture out;
    MainApp window(files(), store);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(window.config_manager->config()["threshold"], 77);
    EXPECT_TRUE(window.config_manager->config()["tapo_password"] == "pw-stored");
    EXPECT_EQ(window.wheel().history().history_list.size(), 1u);
    EXPECT_EQ(window.windowTitle(), "Velkarin");
    EXPECT_EQ(window.size(), QSize(1000, 700));
    EXPECT_NE(window.minimumSize(), window.maximumSize());  // resizable
    EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
    EXPECT_FALSE(window.isVisible());  // main() shows it after construction
}

// Input that is well-formed but absurdly deep must be refused with a message for each file and
// replaced by defaults, without stopping the start. The two files are read independently, so both
// messages are expected from one construction.
TEST_F(MainAppTest, FilesNested100000LevelsDeepGiveTheDefaultsAndAnEmptyList) {
    // As many closing as opening brackets make this valid JSON, so the depth is the only reason
    // left to refuse it. In config.json it sits inside an object, in history.json it is the whole
    // text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    put(dir / "config.json", R"({"threshold": )" + deep + "}");
    put(dir / "history.json", deep);
    StdoutCapture out;
    MainApp window(files(), store);
    const std::string printed = out.take();
    EXPECT_NE(printed.find("Config load error: '" + path_text(dir / "config.json") +
                           "': nested deeper than 64 levels\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("History load error: '" + path_text(dir / "history.json") +
                           "': nested deeper than 64 levels\n"),
              std::string::npos)
        << printed;
    // The whole file is given up, not just the value that was too deep: the settings equal the
    // defaults in every key.
    EXPECT_EQ(window.config_manager->config(), default_settings());
    EXPECT_TRUE(window.wheel().history().history_list.empty());
}

// A plain close without a measurement must end the event loop normally and leave the folder as it
// was, with config.json unchanged to the byte.
TEST_F(MainAppTest, ClosingEndsTheLoopWithZeroAndWritesNothing) {
    put(dir / "config.json", R"({"threshold": 77})");
    MainApp window(files(), store);
    window.show();
    // The close is queued so that it runs once exec() below has started. Closing before the loop
    // runs would give it nothing to end, and exec() would then wait for a close that had already
    // happened.
    QTimer::singleShot(0, &window, &QWidget::close);
    StdoutCapture out;
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(slurp(dir / "config.json"), R"({"threshold": 77})");
    // The folder's listing is compared whole, so a history, log or activity file created along the
    // way would fail the test too, not only a rewritten config.json.
    EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
}

TEST_F(MainAppTest, MissingOrUnusableIconKeepsTheDefaultSilently) {
    put(dir / "garbage.ico", "this is not an icon");
    const QString cases[] = {QString::fromStdString((dir / "missing.ico").string()),
                             QString::fromStdString((dir / "garbage.ico").string())};
    for (const QString& icon : cases) {
        QWidget window;
        // An icon's cache key changes when other content is set, so an equal key afterwards shows
        // that set_window_icon left the icon alone instead of putting an empty one in its place.
        const qint64 default_key = window.windowIcon().cacheKey();
        StdoutCapture out;
        set_window_icon(window, icon);
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(window.windowIcon().cacheKey(), default_key) << icon.toStdString();
    }
}

// The expected state is the one the window had before it went away, less the minimised bit:
// maximised and minimised together must come back as maximised. One window goes through all the
// rows, so each row sets both its state and its visibility anew.
TEST_F(MainAppTest, BringToFrontShowsAHiddenOrMinimisedWindowAndKeepsItMaximised) {
    MainApp window(files(), store);
    QWidget other;  // holds the focus while the window is away
    const struct {
        const char* what;
        Qt::WindowStates away;  // the window's state while it is away
        bool hidden;
        Qt::WindowStates expected;
    } cases[] = {
        {"hidden", Qt::WindowNoState, true, Qt::WindowNoState},
        {"minimised", Qt::WindowMinimized, false, Qt::WindowNoState},
        {"maximised, then hidden", Qt::WindowMaximized, true, Qt::WindowMaximized},
        {"maximised, then minimised", Qt::WindowMaximized | Qt::WindowMinimized, false,
         Qt::WindowMaximized},
        {"already in front", Qt::WindowNoState, false, Qt::WindowNoState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is set before the visibility, so a row such as "maximised, then hidden" hides
        // a window that already carries the maximised bit, which bring_to_front must keep.
        window.setWindowState(c.away);
        window.setVisible(!c.hidden);
        other.show();
        other.activateWindow();
        // The other window must really be active first. Otherwise the last check could pass on an
        // activation left over from the row before.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

        window.bring_to_front();
        EXPECT_TRUE(window.isVisible());
        // Qt keeps the activation as one more bit in the window state, and it changes only when
        // the platform reports it. It is masked out here and awaited separately on the next line.
        EXPECT_EQ(window.windowState() & ~Qt::WindowActive, c.expected);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
}

TEST(AppPaths, FilesLieBesideTheExecutableAndTheIconIsARealIcoFile) {
    const AppFiles files = resolve_app_files();
    const auto folder = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    EXPECT_EQ(files.config_file, folder / "config.json");
    EXPECT_EQ(files.history_file, folder / "history.json");
    EXPECT_EQ(files.log_file, folder / "velkarin.log");
    EXPECT_EQ(files.activity_file, folder / "activity.csv");
    QFile icon(files.icon_file);
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    const QByteArray head = icon.read(4);
    // The length is given because the bytes start with zeros: built from the bare literal, the
    // array would end at the first of them and be empty.
    EXPECT_EQ(head, QByteArray("\x00\x00\x01\x00", 4));  // the ICO header
    EXPECT_GE(QIcon(files.icon_file).availableSizes().size(), 3);
}

// The guard's life over one port: a repeated acquire by the holder answers Held and not InUse, a
// second guard is refused and holds nothing, and after the release the same second guard can take
// the port without being built anew.
TEST(SingleInstanceGuardTest, SecondBindingIsInUseUntilTheFirstIsReleased) {
    using Outcome = SingleInstanceGuard::Outcome;
    // The port is looked up at run time, so the test does not depend on a fixed number that some
    // other program on the machine may be using.
    const std::uint16_t port = velkarin::testing::free_loopback_port();
    SingleInstanceGuard first;
    ASSERT_EQ(first.acquire(port), Outcome::Held);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(first.acquire(port), Outcome::Held);  // already held
    SingleInstanceGuard second;
    EXPECT_EQ(second.acquire(port), Outcome::InUse);
    EXPECT_FALSE(second.held());
    first.release();
    first.release();  // a second release is harmless
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.acquire(port), Outcome::Held);
}

// A guard that cannot even get a socket must answer Failed with the system's reason, not InUse.
// The caller can then tell a machine in trouble from a program that is already running.
TEST(SingleInstanceGuardTest, NoSocketLeftIsAFailureWithTheReason) {
    const std::uint16_t port = velkarin::testing::free_loopback_port();
    // The limit in force is saved first and only the soft value is lowered. The hard limit stays
    // as it was, and without it an ordinary process could not raise the soft one again.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;  // no new descriptor at all
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    SingleInstanceGuard guard;
    const SingleInstanceGuard::Outcome outcome = guard.acquire(port);
    // The limit is put back before the outcome is looked at. Until then nothing in the process can
    // open a file or socket, and that includes whatever a failed check would need to report
    // itself.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(outcome, SingleInstanceGuard::Outcome::Failed);
    EXPECT_FALSE(guard.held());
    EXPECT_EQ(guard.error(), std::generic_category().message(EMFILE));
}

// ---------------------------------------------------------------------------------------------
// Fitting an image into the video area.

TEST(FrameDisplay, FitsKeepingTheAspectRatioAndTruncatingAndPicksTheInterpolation) {
    // One fit: an image, the area offered to it, the size it must get and the interpolation for
    // that scale. With high quality off the answer is nearest neighbour for every row, so it has
    // no column.
    struct Case {
        cv::Size image;
        int area_width, area_height;
        cv::Size expected;
        int high_quality;  // the interpolation with high quality on
    };
    // The scale is the smaller of the two side ratios: for 1920 x 1080 into 700 x 600 it is 700 /
    // 1920 = 0.3646, not 600 / 1080 = 0.5556. Below scale 1 the choice is INTER_AREA, from 1
    // upwards INTER_LINEAR. An area with a side under 10 pixels counts as not laid out and is
    // replaced by 640 x 480, so 150 x 150 then becomes 480 x 480.
    const Case cases[] = {
        {{1920, 1080}, 700, 600, {700, 393}, cv::INTER_AREA},  // 393.75 truncated
        // The limiting side is the area's own, though 1920 * (490 / 1920) < 490 in doubles.
        {{1920, 1080}, 490, 600, {490, 275}, cv::INTER_AREA},
        // A picture fitted already fits again at scale 1.
        {{490, 275}, 490, 600, {490, 275}, cv::INTER_LINEAR},
        {{700, 393}, 700, 600, {700, 393}, cv::INTER_LINEAR},
        {{150, 150}, 640, 480, {480, 480}, cv::INTER_LINEAR},  // enlarged
        {{640, 480}, 640, 480, {640, 480}, cv::INTER_LINEAR},  // scale 1.0
        {{1920, 1080}, 9, 600, {640, 360}, cv::INTER_AREA},    // not laid out: 640 x 480
        {{150, 150}, 700, 9, {480, 480}, cv::INTER_LINEAR},
        {{150, 150}, 0, 0, {480, 480}, cv::INTER_LINEAR},
        {{1920, 1080}, 10, 10, {10, 5}, cv::INTER_AREA},  // 10 pixels is laid out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.image << " into " << c.area_width << " x " << c.area_height);
        const DisplayFit fit = fit_to_area(c.image, c.area_width, c.area_height);
        EXPECT_EQ(fit.size, c.expected);
        EXPECT_EQ(display_interpolation(fit.scale, true), c.high_quality);
        EXPECT_EQ(display_interpolation(fit.scale, false), cv::INTER_NEAREST);
        // The computed fit is carried through to a QImage, to show that the size survives the
        // drawing and that OpenCV's blue-first pixels come out with the channels in Qt's order. A
        // picture of one colour gives the same pixel at any scale.
        const QImage shown = display_image(
            display_picture(cv::Mat(c.image, CV_8UC3, cv::Scalar(255, 0, 0)),
                            QSize(fit.size.width, fit.size.height), fit.scale, false));
        EXPECT_EQ(shown.size(), QSize(c.expected.width, c.expected.height));
        EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 0, 255));  // blue stays blue in RGB
    }
}

// Compares the display's own drawing with the plain OpenCV road, resize and then colour
// conversion, pixel by pixel. It covers 24-bit and 32-bit sources, both quality settings, the
// whole picture and a part of it, and it also checks that nothing outside the asked part is
// written.
TEST(FrameDisplay, DrawsThePixelsThatOpenCvResizingAndColourConversionGiveOnlyWhereAsked) {
    // Random pixels on odd side lengths make neighbouring pixels differ, so an error of one pixel
    // in the sampling or a swapped row and column changes the result.
    cv::Mat image(123, 171, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    // The same picture as 32-bit pixels (the capture worker's in the display's memory), with an
    // alpha byte that must not show.
    cv::Mat pixels;
    cv::cvtColor(image, pixels, cv::COLOR_BGR2BGRA);
    cv::Mat alpha(image.size(), CV_8UC1);
    cv::randu(alpha, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::insertChannel(alpha, pixels, 3);
    // The sizes are the picture's own, two enlargements, a reduction, a single pixel, and one that
    // doubles the width only. The last does not keep the aspect ratio, so the two axes have to be
    // sampled independently of each other.
    const cv::Size sizes[] = {{171, 123}, {700, 503}, {480, 345}, {89, 64}, {1, 1}, {342, 123}};
    const QPoint origin(3, 2);  // where the picture's corner goes on a larger canvas
    const QRgb untouched = qRgb(255, 0, 255);
    for (const cv::Size& size : sizes) {
        const QRect whole(0, 0, size.width, size.height);
        // The whole picture, and a part in its middle (as a paint of part of the area asks).
        const QRect middle(size.width / 3, size.height / 3, std::max(1, size.width / 3),
                           std::max(1, size.height / 3));
        for (const bool high_quality : {false, true}) {
            for (const auto& [source, part] :
                 {std::pair{image, whole}, std::pair{image, middle}, std::pair{pixels, whole},
                  std::pair{pixels, middle}}) {
                SCOPED_TRACE(::testing::Message() << size << (high_quality ? " high quality" : "")
                                                  << (source.channels() == 4 ? " 32-bit" : " BGR")
                                                  << " part " << part.x() << "," << part.y() << " "
                                                  << part.width() << "x" << part.height());
                // The scale is taken from the width alone, also for the size that stretches one
                // axis only, and the same value is handed to both roads so that they agree on the
                // interpolation.
                const double scale = static_cast<double>(size.width) / image.cols;
                cv::Mat expected;
                cv::resize(image, expected, size, 0, 0, display_interpolation(scale, high_quality));
                cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
                const DisplayPicture picture =
                    display_picture(source, QSize(size.width, size.height), scale, high_quality);
                // The canvas is 7 pixels wider and 5 higher than the picture. With the corner at
                // (3, 2) that leaves a border of 3 on the left, 4 on the right, 2 above and 3
                // below, where a write beyond the picture's edges would show.
                QImage canvas(size.width + 7, size.height + 5, QImage::Format_RGB32);
                canvas.fill(untouched);
                // The address passed is that of the picture's corner, not of the part's: 2 lines
                // down and 3 pixels of 4 bytes to the right. The part is then drawn at its own
                // offset from there, which is how the loop below looks for it.
                draw_display_part(
                    picture, part,
                    canvas.bits() + origin.y() * canvas.bytesPerLine() + origin.x() * 4,
                    canvas.bytesPerLine());
                // Differences are counted and checked once for the picture. An expectation per
                // pixel would give hundreds of thousands of failure messages for the 700 x 503
                // size.
                int wrong = 0;
                for (int y = 0; y < canvas.height(); ++y) {
                    for (int x = 0; x < canvas.width(); ++x) {
                        // From canvas to picture coordinates. In the border these fall outside the
                        // part, for instance (-3, -2) for the canvas's first pixel, so the
                        // untouched colour is expected there.
                        const QPoint at = QPoint(x, y) - origin;
                        QRgb want = untouched;
                        if (part.contains(at)) {
                            const uchar* rgb = expected.ptr(at.y()) + at.x() * 3;
                            want = qRgb(rgb[0], rgb[1], rgb[2]);
                        }
                        if (canvas.pixel(x, y) != want)
                            ++wrong;
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
        EXPECT_EQ(
            display_image(display_picture(image, QSize(size.width, size.height),
                                          static_cast<double>(size.width) / image.cols, false))
                .size(),
            QSize(size.width, size.height));
    }
}

namespace {

// A source that never opens within a test: the worker keeps trying for 10 s and delivers no
// frame, so measurement control can be driven frame by frame.
nlohmann::json quiet_camera(const std::filesystem::path& dir, const char* transport = "tcp") {
    // The path lies in the test's own temporary folder, where nobody creates such a file, so
    // opening it fails each time. The transport is a parameter because the connecting text on the
    // video label depends on it.
    return {{"connection_mode", "custom"},
            {"custom_url", (dir / "no-such-camera.mp4").string()},
            {"rtsp_transport", transport}};
}

// The video label's text from start-up on. Opening the settings does not replace it, and neither
// does a start that makes no connection of its own; a start that connects, or an event that leaves
// both flags off, does.
const char* const START_TEXT = "カメラ未接続\n\n[測定開始] または [設定] を押してください";

}  // namespace

// ---------------------------------------------------------------------------------------------
// The two flags, measuring and previewing, and what the window shows after each event.

struct StateStep {
    // One event and everything the window must show after it. The button colour is a flag, orange
    // or the theme's own, while the status colour is a name that named_color() resolves.
    const char* event;  // "start" (start button), "settings" (settings button), "hide"
    bool measuring;
    bool previewing;
    const char* button;
    bool button_orange;
    const char* status;
    const char* status_colour;
    const char* label;
};

// Steps that run in order on one window, so what a row expects depends on the rows before it. The
// name becomes part of the test's name and may hold only letters and digits.
struct StateSequence {
    const char* name;
    const char* transport;
    std::vector<StateStep> steps;
};

class StateTable : public MainAppFixture, public ::testing::WithParamInterface<StateSequence> {};

// After each event the flags, the button, the status line, the label, the settings window, the
// worker and the loop are checked together. A step that changes the right thing but disturbs
// another therefore fails at that very step.
TEST_P(StateTable, ButtonsStatusLineAndVideoLabelFollowEachEvent) {
    const StateSequence& sequence = GetParam();
    write_config(quiet_camera(dir, sequence.transport));
    ObservedApp& window = make_app();
    window.show();
    const CaptureWorker* worker = nullptr;
    SettingsDialog* dialog = nullptr;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const StateStep& step = sequence.steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ": " << step.event);
        // Whatever is neither "start" nor "settings" is taken as "hide", so a misspelt event would
        // hide the settings window. A "hide" needs an earlier "settings" step, since the dialog is
        // made only when it is first opened.
        const std::string event = step.event;
        if (event == "start") {
            QTest::mouseClick(window.btn_start, Qt::LeftButton);
        } else if (event == "settings") {
            QTest::mouseClick(window.btn_settings, Qt::LeftButton);
        } else {
            window.settings_dialog->hide_window();
        }
        // Lets queued events run before the checks. No picture can arrive in the meantime, because
        // the camera does not open, so the texts are those that the event itself wrote.
        QApplication::processEvents();
        EXPECT_EQ(window.wheel().measuring(), step.measuring);
        EXPECT_EQ(window.wheel().previewing(), step.previewing);
        EXPECT_EQ(window.btn_start->text().toStdString(), step.button);
        EXPECT_EQ(button_colour(*window.btn_start),
                  step.button_orange ? named_color("orange") : THEME_BUTTON);
        EXPECT_EQ(window.lbl_status->text().toStdString(), step.status);
        EXPECT_EQ(text_colour(*window.lbl_status), named_color(step.status_colour));
        EXPECT_EQ(window.label_video->text().toStdString(), step.label);
        // The settings window is shown exactly while previewing, and only one is ever made.
        ASSERT_EQ(window.settings_dialog != nullptr && window.settings_dialog->isVisible(),
                  step.previewing);
        // The first dialog that appears is remembered and later steps must show the same one.
        // Before it is made both sides are null and the comparison holds by itself.
        if (dialog == nullptr)
            dialog = window.settings_dialog;
        EXPECT_EQ(window.settings_dialog, dialog);
        // One worker for the whole sequence: nothing reconnects.
        ASSERT_NE(window.wheel().worker(), nullptr);
        // The worker of the first step is kept for comparison by address. Stopping or hiding must
        // not replace it, or the camera would reconnect at each press of a button.
        if (worker == nullptr)
            worker = window.wheel().worker();
        EXPECT_EQ(window.wheel().worker(), worker);
        // The loop stays pending even in rows with both flags off: as long as a worker exists the
        // window goes on looking for its frames.
        EXPECT_TRUE(window.wheel().loop_pending());
    }
    EXPECT_TRUE(history_records().empty());  // nothing was counted
}

// The texts depend on which event made the connection: a measurement start writes CONNECTING,
// opening the settings writes PREVIEW_CONNECTING. STOPPED is written when an event leaves both
// flags off.
const char* const CONNECTING = "状態: 接続試行中...";
const char* const STOPPED = "状態: 停止 (待機中)";
const char* const PREVIEW_CONNECTING = "状態: プレビュー接続中...";

// Status and label change in two cases only: when a step makes the connection, and when it leaves
// both flags off. In StartFirst the worker of step 1 is still trying at step 5, so opening the
// settings there makes no connection and the stopped text stays. The third step stops the
// measurement but the preview is still on, so the connecting text stays as well.
INSTANTIATE_TEST_SUITE_P(
    MainApp, StateTable,
    ::testing::Values(
        StateSequence{
            "StartFirst",
            "tcp",
            {
                {"start", true, false, "測定停止", true, CONNECTING, "yellow", "接続中..."},
                {"settings", true, true, "測定停止", true, CONNECTING, "yellow", "接続中..."},
                {"start", false, true, "測定開始", false, CONNECTING, "yellow", "接続中..."},
                {"hide", false, false, "測定開始", false, STOPPED, "gray", "停止中 (Ready)"},
                {"settings", false, true, "測定開始", false, STOPPED, "gray", "停止中 (Ready)"},
                {"start", true, true, "測定停止", true, STOPPED, "gray", "停止中 (Ready)"},
                {"hide", true, false, "測定停止", true, STOPPED, "gray", "停止中 (Ready)"},
                {"start", false, false, "測定開始", false, STOPPED, "gray", "停止中 (Ready)"},
            }},
        StateSequence{
            "SettingsFirst",
            "tcp",
            {
                {"settings", false, true, "測定開始", false, PREVIEW_CONNECTING, "orange",
                 START_TEXT},
                {"settings", false, true, "測定開始", false, PREVIEW_CONNECTING, "orange",
                 START_TEXT},
                {"start", true, true, "測定停止", true, PREVIEW_CONNECTING, "orange", START_TEXT},
                {"hide", true, false, "測定停止", true, PREVIEW_CONNECTING, "orange", START_TEXT},
                {"start", false, false, "測定開始", false, STOPPED, "gray", "停止中 (Ready)"},
            }},
        StateSequence{
            "UdpStart",
            "udp",
            {
                {"start", true, false, "測定停止", true, CONNECTING, "yellow", "接続中... (UDP)"},
                {"start", false, false, "測定開始", false, STOPPED, "gray", "停止中 (Ready)"},
            }}),
    [](const ::testing::TestParamInfo<StateSequence>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Measurement runs, their history records and the counter cards.

class Measurement : public MainAppFixture {
protected:
    // The window is built on a camera that delivers nothing, so the only frames counted are those
    // the test feeds by hand. A test that needs another camera writes the configuration again and
    // calls make_app() a second time.
    void SetUp() override {
        MainAppFixture::SetUp();
        write_config(quiet_camera(dir));
        make_app().show();
    }
    // Compares the cards' whole texts, units and number of decimals included, since the rounding
    // is part of what is checked.
    void expect_cards(const char* rotations, const char* distance, const char* sensor) {
        EXPECT_EQ(app->lbl_rotations->text().toStdString(), rotations);
        EXPECT_EQ(app->lbl_distance->text().toStdString(), distance);
        EXPECT_EQ(app->lbl_sensor->text().toStdString(), sensor);
    }
    // Exact comparison of doubles is right here: the record holds values rounded to a few
    // decimals, and 1.88 read from the file is the same double as the literal 1.88.
    static void expect_record(const nlohmann::json& record, double rotations, double distance) {
        EXPECT_EQ(record["rotations"].get<double>(), rotations) << record;
        EXPECT_EQ(record["distance"].get<double>(), distance) << record;
    }
};

// Separates the running totals from the unsaved gains. With two markers an entry is half a turn:
// three entries give 1.5 turns, two more bring the cards to 2.5, yet the second record holds only
// 1.0 turn and 1.26 m.
TEST_F(Measurement, TwoRunsKeepGrowingTheTotalsAndEachStopSavesOnlyItsOwnGains) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(3);
    expect_cards("1.5 回", "1.88 m", "3 回");
    {
        // The capture is limited to this block, so the console is read right after the stop and
        // the failure messages of later checks go to the real stdout.
        StdoutCapture out;
        QTest::mouseClick(app->btn_start, Qt::LeftButton);
        EXPECT_NE(out.take().find("履歴保存: 回転数+1.5, 距離+1.88m\n"), std::string::npos);
    }
    ASSERT_EQ(history_records().size(), 1u);
    expect_record(history_records()[0], 1.5, 1.88);

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(2);
    expect_cards("2.5 回", "3.14 m", "5 回");  // the totals go on from the first run
    // The total is kept unrounded and only the card rounds it. Adding rounded entries of 0.63 m
    // would give 3.15 m instead of the 3.14 m on the card.
    EXPECT_DOUBLE_EQ(app->wheel().counting().total_distance_m, 5 * METRES_PER_ENTRY);
    {
        StdoutCapture out;
        QTest::mouseClick(app->btn_start, Qt::LeftButton);
        EXPECT_NE(out.take().find("履歴保存: 回転数+1.0, 距離+1.26m\n"), std::string::npos);
    }
    const auto records = history_records();
    ASSERT_EQ(records.size(), 2u);
    expect_record(records[0], 1.0, 1.26);  // newest first, the second run's gains only
    expect_record(records[1], 1.5, 1.88);
    // After a stop that was saved the gains are exactly zero. A remainder here would be added to
    // the next run's record and counted twice in the history.
    EXPECT_EQ(app->wheel().counting().unsaved_rotations, 0.0);
    EXPECT_EQ(app->wheel().counting().unsaved_distance_m, 0.0);
    expect_cards("2.5 回", "3.14 m", "5 回");  // a stop leaves the cards
}

// One value passes through three outputs that must round alike. With four markers five entries are
// 1.25 turns, which a double holds exactly, so round-half-to-even gives 1.2 where rounding halves
// up would give 1.3.
TEST_F(Measurement, ExactHalvesRoundToEvenOnTheCardsInTheConsoleAndInTheRecord) {
    // Set on the live settings and not saved: the following start must already count a quarter of
    // a turn per entry.
    app->config_manager->set("marker_count", 4);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(5);  // 1.25 turns, an exact binary half at one decimal
    expect_cards("1.2 回", "1.57 m", "5 回");
    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_NE(out.take().find("履歴保存: 回転数+1.2, 距離+1.57m\n"), std::string::npos);
    ASSERT_EQ(history_records().size(), 1u);
    expect_record(history_records()[0], 1.2, 1.57);
}

// A camera saved in the settings window is the one that the next start connects to, whether
// or not the transport changed.
// Fake workers, which run until stopped: what counts is which worker the save leaves running.
TEST_F(MainAppFixture, ASavedChangeOfCameraReplacesTheWorkerAtTheSave) {
    // This object is local to the test while `app` belongs to the fixture and would live longer.
    // That is why the window is destroyed explicitly in the last line, while the fake workers
    // still exist.
    velkarin::testing::FakeWorkers workers;
    make_worker = workers.factory();
    write_config(quiet_camera(dir));
    make_app().show();
    // The cases build on one another in one window: each starts from the camera the case before it
    // saved. The password case needs the Tapo address entered just before it, so the order of the
    // rows matters.
    const struct {
        const char* name;
        std::function<void(SettingsDialog&)> edit;
        bool replaced;
    } cases[] = {
        {"nothing changed", [](SettingsDialog&) {}, false},
        {"other custom source",
         [this](SettingsDialog& d) {
             d.entry_url->setText(QString::fromStdString((dir / "other-camera.mp4").string()));
         },
         true},
        {"Tapo camera",
         [](SettingsDialog& d) {
             QTest::mouseClick(d.var_conn_mode.button("tapo"), Qt::LeftButton);
             d.entry_ip->setText("127.0.0.1");
         },
         true},
        {"other Tapo password",
         [](SettingsDialog& d) { d.entry_pass->setText("another-password"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(app->btn_start, Qt::LeftButton);
        ASSERT_TRUE(app->wheel().worker() && app->wheel().worker()->running());
        const CaptureWorker* worker = app->wheel().worker();
        // Kept by value, because the worker it comes from may be replaced by the save below.
        const CaptureSource before = worker->target_source();
        QTest::mouseClick(app->btn_settings, Qt::LeftButton);
        EXPECT_EQ(app->wheel().worker(), worker);  // the same settings: the same worker
        // Counted after the settings window has been opened, so the difference covers the edit and
        // the save alone. One new worker is allowed when the camera changed and none otherwise.
        const std::size_t made = workers.made().size();
        c.edit(*app->settings_dialog);
        app->settings_dialog->save_and_hide();
        ASSERT_NE(app->wheel().worker(), nullptr);
        EXPECT_EQ(workers.made().size() - made, c.replaced ? 1u : 0u);
        // Compared whole, shown masked: a Tapo source holds the password.
        const CaptureSource expected = *camera_source(app->config_manager->config());
        EXPECT_TRUE(app->wheel().worker()->target_source() == expected)
            << masked_source_text(app->wheel().worker()->target_source()) << " instead of "
            << masked_source_text(expected);
        // Checks the table itself: a row marked as replaced must really have changed the source,
        // and an unmarked row must not.
        EXPECT_EQ(expected != before, c.replaced);
        EXPECT_TRUE(app->wheel().worker()->running());
        EXPECT_TRUE(app->wheel().measuring());
        EXPECT_EQ(app->wheel().worker()->transport_mode(), "tcp");
        // Stops the measurement so that the next case's click on the same button is a start again,
        // not a stop.
        QTest::mouseClick(app->btn_start, Qt::LeftButton);
    }
    app.reset();  // its workers were made by `workers`
}

// Frames of a kind that detection does not take are converted; any other failure is shown.
TEST_F(Measurement, OtherFrameKindsAreConvertedAndFailuresAreShownOncePerRun) {
    // Replaces the window made in SetUp by one on a video in which the wheel stands still for 60
    // s. Real frames keep coming, and no entry disturbs the status texts.
    write_config(
        {{"connection_mode", "custom"},
         {"custom_url",
          wheel_video("still", "--size 320x240 --fps 20 --markers 2 --profile stop:60").string()}});
    make_app(true).show();
    int n = 0;
    // Every third frame is of the same kind: grey, 32-bit, and 16-bit. The factor 257 spreads the
    // 8-bit range over the whole 16-bit one, 255 x 257 = 65535, so converting back gives the same
    // picture.
    app->alter = [&n](cv::Mat& frame) {
        switch (n++ % 3) {
            case 0:
                cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
                break;
            case 1:
                cv::cvtColor(frame, frame, cv::COLOR_BGR2BGRA);
                break;
            default:
                frame.convertTo(frame, CV_16UC3, 257.0);
        }
    };
    const auto shown_with_rate = [this] { return app->lbl_status->text().contains("| FPS: "); };
    const auto error_shown = [this] { return app->lbl_status->text() == "状態: 画像処理エラー"; };
    // Waits for further frames relative to now, not for a total. A wait for six of them covers
    // each of the three kinds twice.
    const auto frames_later = [this](std::size_t frames) {
        const std::size_t target = app->processed.size() + frames;
        return wait_for([&] { return app->processed.size() >= target; }, 10000);
    };
    // Stdout is captured throughout, so every check is made once the capture has ended.
    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const bool converted = wait_for(shown_with_rate, 10000) && frames_later(6) && shown_with_rate();
    const QString converted_status = app->lbl_status->text();
    bool failures_shown = converted;
    // Two runs of failures with working frames between them. The wait for the frame rate at the
    // end of a run is what separates them: without it the second run could look like a
    // continuation of the first and print no line of its own.
    for (int run = 0; run < 2 && failures_shown; ++run) {
        app->alter = [](cv::Mat&) { throw std::runtime_error("no frame today"); };
        failures_shown = wait_for(error_shown, 10000) &&
                         text_colour(*app->lbl_status) == named_color("red") && frames_later(5) &&
                         error_shown();
        // An empty function leaves the frames as captured, so processing succeeds again and the
        // status line has to recover by itself.
        app->alter = nullptr;
        failures_shown = failures_shown && wait_for(shown_with_rate, 10000);
    }
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const std::string console = out.take();
    ASSERT_TRUE(converted) << converted_status.toStdString() << "\n" << console;
    ASSERT_TRUE(failures_shown) << app->lbl_status->text().toStdString() << "\n" << console;
    // One line per run of failures, none for the converted frames.
    const std::string line = "画像処理エラー: no frame today\n";
    // Exactly two lines are wanted, one for each run, though at least five frames failed in each.
    // So the text is searched for three times, and the third search must find nothing.
    const std::size_t first = console.find(line);
    ASSERT_NE(first, std::string::npos) << console;
    const std::size_t second = console.find(line, first + 1);
    ASSERT_NE(second, std::string::npos) << console;
    EXPECT_EQ(console.find(line, second + 1), std::string::npos) << console;
    // The first message of this kind is already the first injected failure, so the converted
    // frames before it printed none.
    EXPECT_EQ(console.find("画像処理エラー"), first) << console;
}

// A run in which nothing was counted leaves no trace: no record of zeros, no history file, no line
// about the history, and the cards stay at zero.
TEST_F(Measurement, StopWithoutCountsAppendsNothingAndPrintsNothing) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(0);
    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_EQ(out.take().find("履歴"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "history.json"));
    expect_cards("0.0 回", "0.00 m", "0 回");
}

// The reset must forget both the totals and the gains not yet saved, while the measurement itself
// runs on. Two entries come before it and one after it, and the record of the stop holds the one.
TEST_F(Measurement, ResetDuringAMeasurementZeroesTheCardsAndTheNextStopSavesOnlyLaterGains) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(2);  // the marker is still inside the region
    QTest::mouseClick(app->btn_reset, Qt::LeftButton);
    expect_cards("0.0 回", "0.00 m", "0 回");
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->btn_start->text(), "測定停止");

    // The marker that sat in the region at the reset counts as a new entry.
    now += 0.1;
    // A single frame with the marker in the region. Without the reset it would continue the entry
    // already counted; after it the region counts as unoccupied, so the frame is a new entry.
    CapturedFrame frame{synthetic_frame(true)};
    // The qualified name calls Wheel's own processing directly and goes round any override in the
    // class derived from it.
    app->wheel().Wheel::process_frame(frame, now, 0.0);
    expect_cards("0.5 回", "0.63 m", "1 回");

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const auto records = history_records();
    ASSERT_EQ(records.size(), 1u);
    expect_record(records[0], ROTATIONS_PER_ENTRY, 0.63);
}

// Closing acts as a stop: the gains are saved once and the worker is stopped, although two close
// requests arrive one after the other.
TEST_F(Measurement, ClosingTheWindowWhileMeasuringAppendsExactlyOneRecord) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(2);
    StdoutCapture out;
    // Queued so that both closes happen inside the running event loop. They come within the same
    // call, so the second arrives before the loop has had a chance to end.
    QTimer::singleShot(0, app.get(), [this] {
        app->close();
        app->close();  // a second close request saves nothing more
    });
    EXPECT_EQ(QApplication::exec(), 0);
    // The worker's own lines may come in between.
    const std::string console = out.take();
    // The two lines are searched for as one text, which also fixes their order: the file is
    // written before the gains are reported as saved.
    EXPECT_NE(console.find("履歴を保存しました: 1件\n履歴保存: 回転数+1.0, 距離+1.26m\n"),
              std::string::npos)
        << console;
    // The first and the last occurrence at the same place mean that there is only one.
    EXPECT_EQ(console.find("履歴保存:"), console.rfind("履歴保存:")) << console;  // once
    EXPECT_FALSE(app->wheel().measuring());
    // After the close the worker object still exists, and only its thread has ended, so it can
    // still be asked here.
    EXPECT_FALSE(app->wheel().worker()->running());
    const auto records = history_records();
    ASSERT_EQ(records.size(), 1u);
    expect_record(records[0], 1.0, 1.26);
}

TEST_F(Measurement, StatusLineFollowsTheStateThatTheProcessedFrameLeftBehind) {
    // The display loop writes the status line. Frames come from a 5-frame-per-second video
    // that starts with a marker parked in the region and moves it out after 0.6 s.
    write_config({{"connection_mode", "custom"},
                  {"custom_url", wheel_video("parked",
                                             "--size 320x240 --fps 5 --markers 2 --park "
                                             "--profile stop:0.6,hold:0.25:1,stop:5")
                                     .string()}});
    make_app(true).show();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    // The parked marker's frames (the first 0.6 s) leave the wait for a clear region; on a
    // loaded machine the first of them can be processed a moment before the window shows its
    // results, so the test waits for the state rather than checking it at the first frame.
    ASSERT_TRUE(wait_for(
        [&] { return app->lbl_status->text().startsWith("状態: 待機中(クリア待ち)... | FPS: "); },
        5000))
        << app->lbl_status->text().toStdString();
    // By the time the status line shows a rate, at least one real frame has gone through
    // processing.
    EXPECT_FALSE(app->processed.empty());
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("orange"));
    // A picture replaces the label's text. The empty text and a picture in the frame together show
    // that the change was made completely.
    EXPECT_TRUE(app->label_video->text().isEmpty());
    EXPECT_FALSE(app->frame_video->shown_image().isNull());
    ASSERT_TRUE(wait_for(
        [&] { return app->lbl_status->text().startsWith("状態: 準備中... | FPS: "); }, 3000))
        << app->lbl_status->text().toStdString();
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("orange"));
    ASSERT_TRUE(
        wait_for([&] { return app->lbl_status->text().startsWith("状態: 測定中 | FPS: "); }, 3000))
        << app->lbl_status->text().toStdString();
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("green"));
    EXPECT_TRUE(app->lbl_status->text().contains(QRegularExpression("FPS: [0-9]+\\.[0-9]$")))
        << app->lbl_status->text().toStdString();
    // The marker stood in the region when the measurement began and then left it. Only a marker
    // that comes in after the region was seen clear may count, so the sensor count stays 0.
    EXPECT_EQ(app->wheel().counting().sensor_count, 0);  // the parked marker was not counted
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
}

// ---------------------------------------------------------------------------------------------
// The display loop on a local video of 5 frames a second (the worker wakes a tick for each
// frame; ticks come every 33 ms while previewing, so many ticks pass between two frames).

// The window on a capture worker that the test feeds: frames at given times on the test's
// clock, and a failure when the test says so; no camera, no video, no waiting for either.
class FakeCamera : public MainAppFixture {
protected:
    // The worker factory is set before the window is built, so that the window's first connection
    // already gets a fake. The address "fake-camera" is never opened and only has to be a usable
    // custom source.
    void SetUp() override {
        MainAppFixture::SetUp();
        write_config({{"connection_mode", "custom"}, {"custom_url", "fake-camera"}});
        make_worker = [this](const CaptureSource& source, const std::string& transport) {
            auto worker = std::make_unique<velkarin::testing::FakeCaptureWorker>(source, transport);
            // The test gives frame times on its own hand-moved clock, but a worker reports
            // steady-clock times. The shift keeps the distance from now: a frame stamped 0.2 s
            // before `now` becomes one stamped 0.2 s before the real present.
            worker->to_steady = [this](double time) {
                const auto steady = std::chrono::steady_clock::now().time_since_epoch();
                return time - now + std::chrono::duration<double>(steady).count();
            };
            // The plain pointer is noted before ownership goes to the window. It is valid only
            // while the window keeps that worker, so a test must not use it once the worker has
            // been replaced or dropped.
            workers.push_back(worker.get());
            return worker;
        };
        make_app().show();
    }
    std::vector<velkarin::testing::FakeCaptureWorker*> workers;  // owned by the window
};

// Follows a measurement from the worker's queue to the cards and then through the loss of the
// camera, where the order counts: the record must already be in the file when the user sees the
// error box.
TEST_F(FakeCamera, AMeasurementCountsTheWorkersFramesAndALostCameraSavesItsRecord) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_EQ(workers.size(), 1u);
    velkarin::testing::FakeCaptureWorker& worker = *workers[0];
    EXPECT_EQ(worker.starts, 1);
    EXPECT_EQ(source_text(worker.target_source()), "fake-camera");
    EXPECT_EQ(worker.transport_mode(), "tcp");

    deliver_entries(worker, 3);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 3; }, 3000))
        << app->wheel().counting().sensor_count;
    ASSERT_FALSE(app->processed.empty());
    // Seven frames were delivered for three entries. All of them are counted, but a frame that is
    // no longer the newest need not be drawn, so only the last one shown is certain.
    EXPECT_EQ(app->processed.back(), 7);  // the newest of the 7 frames delivered is shown
    EXPECT_EQ(app->lbl_rotations->text().toStdString(), "1.5 回");

    // The camera gives up: the gains are saved before the box, and the worker is dropped.
    ModalBoxWatcher boxes;
    StdoutCapture out;
    // The text given here is what the user gets to read: the box must repeat it unchanged. After
    // this call `worker` is no longer used, since the window lets it go.
    worker.fail("映像信号が途絶えました");
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }, 3000));
    // Ends the capture before the checks, so that their messages reach the console.
    out.take();
    EXPECT_EQ(boxes.boxes[0].title.toStdString(), "接続エラー");
    EXPECT_EQ(boxes.boxes[0].text.toStdString(), "映像信号が途絶えました");
    EXPECT_FALSE(app->wheel().measuring());
    const auto records = history_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["rotations"].get<double>(), 1.5);
    EXPECT_EQ(records[0]["distance"].get<double>(), 1.88);
}

// Counting and drawing are separate: with nobody looking, frames are counted and neither annotated
// nor drawn. On return the newest one appears at once instead of an old picture or a wait for the
// next frame.
TEST_F(FakeCamera, MinimisedOrInTheTrayEveryFrameIsCountedNoneDrawnAndTheNewestShownOnReturn) {
    QSignalSpy drawn(app.get(), &MainApp::frame_shown);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_EQ(workers.size(), 1u);
    velkarin::testing::FakeCaptureWorker& worker = *workers[0];
    deliver_entries(worker, 1);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 1; }, 3000));
    ASSERT_GT(drawn.count(), 0);

    // Two ways of going out of sight, each with its own way back. Both run on the same
    // measurement, so the entry count goes 1, 3, 5 and the second way also shows that the first
    // left nothing behind.
    const struct {
        const char* name;
        std::function<void()> leave;
        std::function<void()> come_back;
    } ways[] = {
        {"minimised", [&] { app->showMinimized(); }, [&] { app->showNormal(); }},
        {"hidden to the tray", [&] { app->hide(); }, [&] { app->bring_to_front(); }},
    };
    int entries = 1;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.leave();
        // The change of the window's state reaches it through the event loop. The numbers before
        // the absence are read after that, so a last drawing on the way out is not held against
        // it.
        QApplication::processEvents();
        const qsizetype drawn_before = drawn.count();
        const std::size_t processed_before = app->processed.size();
        deliver_entries(worker, 2);
        entries += 2;
        ASSERT_TRUE(
            wait_for([&] { return app->wheel().counting().sensor_count == entries; }, 3000));
        // The checks below expect that nothing happened, so a late drawing gets 50 ms in which it
        // could still show up.
        QTest::qWait(50);
        EXPECT_EQ(drawn.count(), drawn_before);
        EXPECT_EQ(app->processed.size(), processed_before);
        // Every frame counted once, in order, up to the newest.
        for (std::size_t i = 1; i < app->counted.size(); ++i)
            EXPECT_EQ(app->counted[i], app->counted[i - 1] + 1) << "at " << i;
        // The ids must run up to the worker's newest one. Together with the loop above this leaves
        // no frame out and none counted twice.
        EXPECT_EQ(app->counted.back(), worker.newest_frame_id());

        const std::size_t counted_before = app->counted.size();
        way.come_back();
        // Checked without running the event loop in between, so the drawing has to happen within
        // the call that brings the window back.
        ASSERT_EQ(drawn.count(), drawn_before + 1);  // at once, without a new frame
        EXPECT_EQ(drawn.last()[0].toLongLong(), worker.newest_frame_id());
        // Annotated again for the screen, not counted again.
        ASSERT_EQ(app->processed.size(), processed_before + 1);
        EXPECT_EQ(app->processed.back(), worker.newest_frame_id());
        EXPECT_EQ(app->counted.size(), counted_before);
        EXPECT_FALSE(app->frame_video->shown_image().isNull());
    }

    // The settings window's preview draws while the main window is minimised.
    app->showMinimized();
    // The preview needs drawn frames even though the main window itself is out of sight, so the
    // settings window counts as somebody looking.
    app->open_settings();
    const qsizetype drawn_before = drawn.count();
    deliver_entries(worker, 1);
    EXPECT_TRUE(wait_for([&] { return drawn.count() > drawn_before; }, 3000));
    app->settings_dialog->hide_window();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
}

// The same night of frames on the same hand-moved clock, once through a wheel alone and once
// through the whole window: the window adds nothing to and takes nothing from the measurement.
TEST_F(MainAppFixture, ANightThroughTheWindowGivesWhatTheWheelAloneGives) {
    // What the two runs must agree on. The files are kept as whole texts, so a difference in a
    // single time stamp or digit is found as well.
    struct Night {
        int entries = 0;
        std::string history;
        std::string activity;
    };
    // 10 minutes at 30 frames a second; a marker enters the region in frames 15 to 17 of each
    // second. `start` and `stop` press the buttons of whichever runs the night.
    const auto run = [](velkarin::testing::ManualTimers& timers,
                        velkarin::testing::ManualClock& clock,
                        velkarin::testing::FakeWorkers& workers, const std::function<void()>& start,
                        const std::function<void()>& stop) {
        // Half a minute passes before the start, so the measurement does not begin at the very
        // moment the clock does.
        timers.advance(30.0);
        start();
        // 18000 frames with one entry a second, that is 600 markers. Each stays in the region for
        // three frames, 0.1 s, and is out of it for the other 27.
        for (int i = 0; i < 10 * 60 * 30; ++i) {
            const int in_second = i % 30;
            workers.current().deliver(synthetic_frame(in_second >= 15 && in_second <= 17),
                                      clock.steady().s);
            // The window's wake for the frame, as its event loop would deliver it.
            QCoreApplication::sendPostedEvents();
            // The clock moves on only after the frame has been delivered and handled. Timers that
            // fall due within the step therefore see the frame as already counted, in the same
            // order in both runs.
            timers.advance(1.0 / 30.0);
        }
        stop();
    };
    const WallTime evening = WALL_START;
    const std::filesystem::path alone = dir / "alone";
    std::filesystem::create_directories(alone);
    // Only the camera is set and the rest stays at the defaults. The window's config.json likewise
    // names nothing but the camera, so both runs measure with the same settings.
    WheelSettings settings;
    settings.camera = CaptureSource{std::string("fake-camera")};
    Night by_wheel;
    {
        // Clock, timers and workers are declared before the wheel that uses them. Locals are
        // destroyed in reverse order, so they outlive it. The window's block below keeps the same
        // order.
        velkarin::testing::ManualClock clock(evening);
        velkarin::testing::ManualTimers timers(clock);
        velkarin::testing::FakeWorkers workers;
        Wheel wheel({alone / "history.json", alone / "activity.csv"}, settings,
                    {workers.factory(),
                     timers.factory(),
                     clock.wheel_clocks(),
                     clock.activity_timing(),
                     ops,
                     {}});
        run(
            timers, clock, workers, [&] { wheel.start(); }, [&] { wheel.stop(); });
        // Read while the wheel still exists but after its stop, so the files must be complete by
        // then and not only when the object is destroyed.
        by_wheel = {wheel.counting().sensor_count, slurp(alone / "history.json"),
                    slurp(alone / "activity.csv")};
    }
    Night by_window;
    {
        write_config({{"connection_mode", "custom"}, {"custom_url", "fake-camera"}});
        velkarin::testing::ManualClock clock(evening);
        velkarin::testing::ManualTimers timers(clock);
        velkarin::testing::FakeWorkers workers;
        MainApp window(files(), store,
                       {workers.factory(),
                        timers.factory(),
                        clock.wheel_clocks(),
                        clock.activity_timing(),
                        ops,
                        {}});
        window.show();
        run(
            timers, clock, workers, [&] { QTest::mouseClick(window.btn_start, Qt::LeftButton); },
            [&] { QTest::mouseClick(window.btn_start, Qt::LeftButton); });
        // The card is compared with the wheel's own count, so the window must also display what it
        // measured.
        EXPECT_EQ(window.lbl_sensor->text(),
                  QString::number(window.wheel().counting().sensor_count) + " 回");
        by_window = {window.wheel().counting().sensor_count, slurp(dir / "history.json"),
                     slurp(dir / "activity.csv")};
    }
    // The markers come in 0.5 s, 1.5 s, 2.5 s and so on after the start. The first two fall into
    // the warm-up and are not counted, which leaves 598 of the 600.
    EXPECT_EQ(by_wheel.entries, 600 - 2);  // the first two markers pass in the warm-up
    EXPECT_EQ(by_window.entries, by_wheel.entries);
    EXPECT_EQ(by_window.history, by_wheel.history);
    EXPECT_EQ(by_window.activity, by_wheel.activity);
    EXPECT_EQ(std::count(by_wheel.activity.begin(), by_wheel.activity.end(), '\n'), 11 + 1)
        << by_wheel.activity;  // the header and one line per minute
}

class DisplayLoop : public MainAppFixture {
protected:
    // A real worker reads a generated video at 5 frames a second, 200 ms apart. That leaves room
    // for several ticks between two frames, which these tests are about.
    void SetUp() override {
        MainAppFixture::SetUp();
        settings = {{"connection_mode", "custom"},
                    {"custom_url", wheel_video("wheel",
                                               "--size 320x240 --fps 5 --duration 8 "
                                               "--markers 2 --speed 0.5")
                                       .string()}};
    }
    // The configuration is written only here, so a test changes `settings` first and then calls
    // this; a later change would not reach the window.
    ObservedApp& start_app() {
        write_config(settings);
        ObservedApp& window = make_app(true);
        window.show();
        return window;
    }
    // The video label shows `bgr` scaled into the video area with `interpolation`.
    bool shows(const cv::Mat& bgr, int interpolation) const {
        // Repeats the fit for the video area's present size, because the comparison is with the
        // scaled picture and not with the view handed over.
        const DisplayFit fit =
            fit_to_area(bgr.size(), app->frame_video->width(), app->frame_video->height());
        cv::Mat resized;
        cv::resize(bgr, resized, fit.size, 0, 0, interpolation);
        cv::cvtColor(resized, resized, cv::COLOR_BGR2RGB);
        // Brought to three bytes per pixel in RGB order, the layout of the converted OpenCV
        // picture, so that the lines can be compared as bytes.
        const QImage shown = app->frame_video->shown_image().convertToFormat(QImage::Format_RGB888);
        // The sizes must agree before any line is read, or the comparison would run past the
        // smaller picture. No picture at all has width 0 and ends here too.
        if (shown.width() != resized.cols || shown.height() != resized.rows)
            return false;
        // Line by line, because a QImage pads its lines to a multiple of four bytes while the
        // matrix does not. Only the columns times three bytes that hold pixels are compared.
        for (int y = 0; y < resized.rows; ++y) {
            if (std::memcmp(shown.constScanLine(y), resized.ptr(y), resized.cols * 3) != 0)
                return false;
        }
        return true;
    }

    // Starts as the slow wheel video. Tests change single keys before start_app() to get another
    // video or quality setting.
    nlohmann::json settings;
};

// The ids of the drawn frames must rise strictly. Gaps are allowed, since a tick that finds
// several frames draws the newest, but a repetition would mean that a tick took an old frame for a
// new one.
TEST_F(DisplayLoop, MeasuringProcessesEachFrameOnceHoweverManyTicksPass) {
    start_app();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return app->processed.size() >= 6; }, 5000));
    EXPECT_EQ(app->processed.front(), 1);
    for (std::size_t i = 1; i < app->processed.size(); ++i)
        EXPECT_LT(app->processed[i - 1], app->processed[i]) << "at " << i;
    EXPECT_LE(app->processed.back(), app->wheel().worker()->newest_frame_id());
    // Every frame stored so far was counted, once and in order.
    for (std::size_t i = 0; i < app->counted.size(); ++i)
        EXPECT_EQ(app->counted[i], static_cast<long long>(i + 1));
    // The newest frame is counted and drawn in the same tick, so both lists end with the same id.
    EXPECT_EQ(app->counted.back(), app->processed.back());

    // Ticks between two frames change nothing on screen.
    for (int round = 0; round < 5; ++round) {
        // Each round compares the screen before and after 40 ms. If a frame came in meanwhile, the
        // round proves nothing and is passed over, which is why there are several.
        const std::size_t count = app->processed.size();
        const QImage image = app->frame_video->shown_image();
        const QString status = app->lbl_status->text();
        QTest::qWait(40);
        if (app->processed.size() == count) {
            EXPECT_EQ(app->frame_video->shown_image(), image);
            EXPECT_EQ(app->lbl_status->text(), status);
        }
    }

    // After a stop the camera stays connected and the next frame replaces the stopped text.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    // The text is checked straight after the click, before the event loop can bring the next frame
    // in its place.
    EXPECT_EQ(app->label_video->text(), "停止中 (Ready)");
    ASSERT_TRUE(wait_for([&] { return app->label_video->text().isEmpty(); }, 2000));
    EXPECT_FALSE(app->frame_video->shown_image().isNull());
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中)");
    EXPECT_TRUE(app->wheel().worker()->running());
    EXPECT_TRUE(app->wheel().loop_pending());
}

// While previewing, the kept frame is annotated again on each tick, so that a changed setting
// shows without waiting for the camera. Ids may therefore repeat, but they must not go back.
TEST_F(DisplayLoop, PreviewingProcessesTheNewestFrameOnEveryTick) {
    start_app();
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !app->processed.empty(); }, 5000));
    QTest::qWait(1000);
    const std::set<long long> frames(app->processed.begin(), app->processed.end());
    // In a second there are about 30 ticks of 33 ms and some 5 new frames. Asking for more than
    // two drawings per frame, not six, leaves room for a loaded machine.
    EXPECT_GT(app->processed.size(), 2 * frames.size());
    EXPECT_TRUE(app->lbl_status->text().startsWith("状態: 調整中 | FPS: "))
        << app->lbl_status->text().toStdString();
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("cyan"));
    for (std::size_t i = 1; i < app->processed.size(); ++i)
        EXPECT_LE(app->processed[i - 1], app->processed[i]);

    // Hidden again: back to processing each frame once.
    app->settings_dialog->hide_window();
    const std::size_t before = app->processed.size();
    QTest::qWait(600);
    // Starts one after the first frame drawn since the hiding, so that one is not compared with
    // the last preview. From there on each id must be new again.
    for (std::size_t i = before + 1; i < app->processed.size(); ++i)
        EXPECT_LT(app->processed[i - 1], app->processed[i]);
}

TEST_F(DisplayLoop, FramesBeyondTheQueueDuringAHeldGuiAreReportedOnTheConsoleAndStatusLine) {
    settings["custom_url"] =
        wheel_video("fast", "--size 320x240 --fps 60 --duration 4 --markers 2 --speed 0.5")
            .string();
    start_app();
    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    // Frames counted while the click was handled (on a loaded machine the first ones can come
    // that soon) are where the gap starts. Then the GUI thread does not come back to its event
    // loop while the worker stores 100 frames more.
    const long long last_counted = app->counted.empty() ? 0 : app->counted.back();
    const std::size_t counted_before = app->counted.size();
    const auto held_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sleeps without running the event loop, so no tick can empty the queue while the worker goes
    // on storing frames. The time limit ends the wait if the video does not deliver.
    while (app->wheel().worker()->newest_frame_id() < last_counted + 100 &&
           std::chrono::steady_clock::now() < held_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(app->wheel().worker()->newest_frame_id(), last_counted + 100);
    // Nothing was counted during the hold, so the next count is certain to be the first frame that
    // was still in the queue.
    ASSERT_EQ(app->counted.size(), counted_before);
    ASSERT_TRUE(wait_for([&] { return app->counted.size() > counted_before; }, 5000));
    const std::string console = out.take();

    // The queue's frames were counted in order; the older ones were dropped and reported.
    const long long dropped = app->counted[counted_before] - last_counted - 1;
    EXPECT_GE(dropped, 100 - static_cast<long long>(VideoThread::QUEUE_FRAMES));
    for (std::size_t i = counted_before + 1; i < app->counted.size(); ++i)
        EXPECT_EQ(app->counted[i], app->counted[i - 1] + 1) << "at " << i;
    const std::string report = "フレーム欠落: " + std::to_string(dropped);
    EXPECT_NE(console.find(report + "\n"), std::string::npos) << console;
    EXPECT_TRUE(app->lbl_status->text().endsWith(" | " + QString::fromStdString(report)))
        << app->lbl_status->text().toStdString();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
}

TEST_F(DisplayLoop, HighQualityInterpolationOnlyWhenNotPreviewing) {
    settings["high_quality_resize"] = true;
    start_app();
    // In random pixels linear and nearest enlargement differ almost everywhere. A plain picture
    // could look the same with both, and the test could not tell which was used.
    cv::Mat noise(150, 150, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    app->shown = noise;  // a 150 x 150 test view, enlarged
    // Three changes are followed on one running window: measuring uses linear, the open settings
    // window switches to nearest, and closing it goes back. Finally the setting itself is turned
    // off, which must work without a save.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return shows(noise, cv::INTER_LINEAR); }, 5000));
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return shows(noise, cv::INTER_NEAREST); }, 2000));
    app->settings_dialog->hide_window();
    EXPECT_TRUE(wait_for([&] { return shows(noise, cv::INTER_LINEAR); }, 2000));
    app->config_manager->set("high_quality_resize", false);  // a live edit, taken at once
    EXPECT_TRUE(wait_for([&] { return shows(noise, cv::INTER_NEAREST); }, 2000));
}

// The new worker numbers its frames from 1 again. If the loop kept the old worker's last id, it
// would take the new frames for old ones and show nothing until the numbers had caught up.
TEST_F(DisplayLoop, ReplacedWorkerGoesOnInThePendingTickFromItsFirstFrame) {
    start_app();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_TRUE(
        wait_for([&] { return !app->processed.empty() && app->processed.back() >= 3; }, 5000));
    // Changing the setting alone does not touch the running worker. It is replaced at the next
    // event that connects, here the opening of the settings window.
    app->config_manager->set("rtsp_transport", "udp");
    const std::size_t before = app->processed.size();
    ASSERT_TRUE(app->wheel().loop_pending());

    QTest::mouseClick(app->btn_settings, Qt::LeftButton);  // measuring and previewing
    EXPECT_EQ(app->processed.size(), before);              // the call ran no tick of its own
    ASSERT_NE(app->wheel().worker(), nullptr);
    EXPECT_EQ(app->wheel().worker()->transport_mode(),
              "udp");  // a new worker: the old one's was tcp
    EXPECT_EQ(app->wheel().frame_feed().last_processed_frame_id(), -1);
    EXPECT_TRUE(app->wheel().loop_pending());
    EXPECT_EQ(app->lbl_status->text(), "状態: 接続試行中...");
    EXPECT_EQ(app->label_video->text(), "接続中... (UDP)");
    app->wheel().run_loop();  // a start while a tick is pending does nothing
    EXPECT_EQ(app->processed.size(), before);

    ASSERT_TRUE(wait_for([&] { return app->processed.size() > before; }, 5000));
    EXPECT_EQ(app->processed[before], 1);  // although the old worker's ids were higher
    // Confirms the starting point of the check above: the old worker had come to frame 3 or later,
    // so frame 1 can only be from the new one.
    EXPECT_GE(app->processed[before - 1], 3);
    app->settings_dialog->hide_window();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
}

// The loop keeps itself going by planning its next tick. It needs a reason to do so: either a
// worker, or a flag while there is none. The test takes these reasons away one by one.
TEST_F(DisplayLoop, ChainGoesOnWithoutAWorkerWhileMeasuringAndEndsWhenNothingIsLeft) {
    ObservedApp& window = start_app();
    window.wheel().run_loop();  // nothing to show, no flag set: no chain
    EXPECT_FALSE(window.wheel().loop_pending());

    QTest::mouseClick(window.btn_start, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !window.processed.empty(); }, 5000));
    QTest::mouseClick(window.btn_settings, Qt::LeftButton);
    // A changed transport drops the worker; a Tapo camera without an address makes none.
    window.config_manager->set("rtsp_transport", "udp");
    window.config_manager->set("connection_mode", "tapo");
    window.config_manager->set("tapo_ip", "");
    ModalBoxWatcher watcher;
    // The settings window is already open, but the click checks the connection again. It drops the
    // worker because the transport changed, and then finds no address for another.
    QTest::mouseClick(window.btn_settings, Qt::LeftButton);
    EXPECT_TRUE(watcher.boxes.empty());  // previewing: no warning
    EXPECT_EQ(window.wheel().worker(), nullptr);
    EXPECT_TRUE(window.wheel().loop_pending());

    window.settings_dialog->hide_window();
    QTest::qWait(100);
    EXPECT_TRUE(window.wheel().loop_pending());  // still measuring: the chain ticks on
    const std::size_t processed = window.processed.size();
    // With the measurement ended, the preview closed and no worker, nothing is left to wait for.
    // The chain ends at its next tick, so the test waits for that instead of checking at once.
    QTest::mouseClick(window.btn_start, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return !window.wheel().loop_pending(); }, 500));
    // A little longer, in case something started the chain again after it had ended.
    QTest::qWait(50);
    EXPECT_FALSE(window.wheel().loop_pending());
    EXPECT_EQ(window.processed.size(), processed);
}

// ---------------------------------------------------------------------------------------------
// A Tapo camera without an IP address.

class TapoWithoutAddress : public MainAppFixture {
protected:
    void SetUp() override {
        MainAppFixture::SetUp();
        // The address consists of blanks only, among them the ideographic space that a Japanese
        // keyboard enters. It must count as no address at all and not be tried as a host name.
        write_config({{"connection_mode", "tapo"}, {"tapo_ip", " \u3000 "}});
        make_app().show();
    }
};

// The start is not undone by the warning: the flag is on, the button offers the stop, and the
// status line stays at its idle text because nothing connects. The second click is then an
// ordinary stop without another box.
TEST_F(TapoWithoutAddress, StartWarnsAndStaysMeasuringWithoutAWorker) {
    ModalBoxWatcher watcher;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "エラー");
    EXPECT_EQ(watcher.boxes[0].text, "TapoカメラのIPアドレスが設定されていません。");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(watcher.other_modal_windows, 0);
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->btn_start->text(), "測定停止");
    EXPECT_EQ(button_colour(*app->btn_start), named_color("orange"));
    EXPECT_EQ(app->wheel().worker(), nullptr);
    EXPECT_EQ(app->lbl_status->text(), "状態: 待機中");
    EXPECT_EQ(text_colour(*app->lbl_status), named_color("gray"));
    EXPECT_EQ(app->label_video->text(), START_TEXT);
    EXPECT_FALSE(app->wheel().loop_pending());

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中)");
    EXPECT_EQ(watcher.boxes.size(), 1u);
}

// While the settings window is open the user is just about to enter the address, so neither
// opening it nor a start from there may warn. The start still sets the measuring flag.
TEST_F(TapoWithoutAddress, SettingsOpenWithoutAWarningAndStartWhilePreviewingWarnsNeither) {
    ModalBoxWatcher watcher;
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    // A box could also come up a little later through the event loop, so the test gives it 100 ms
    // before it expects none.
    QTest::qWait(100);
    EXPECT_TRUE(watcher.boxes.empty());
    ASSERT_NE(app->settings_dialog, nullptr);
    EXPECT_TRUE(app->settings_dialog->isVisible());
    EXPECT_TRUE(app->wheel().previewing());
    EXPECT_EQ(app->wheel().worker(), nullptr);
    EXPECT_EQ(app->lbl_status->text(), "状態: 待機中");
    EXPECT_FALSE(app->wheel().loop_pending());

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->wheel().worker(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// A measurement the program starts at launch, with nobody at the screen.

TEST_F(MainAppFixture, StartOnLaunchMeasuresWithoutAskingAndKeepsTheComputerAwake) {
    // Destroyed at the end of the test, before the fixture's own members. Each case therefore ends
    // by destroying the window whose workers were made here.
    velkarin::testing::FakeWorkers workers;
    make_worker = workers.factory();
    const struct {
        const char* name;
        nlohmann::json config;
        bool starts;
        const char* alert;  // given at the start, when not empty
    } cases[] = {
        {"off", quiet_camera(dir), false, ""},
        {"a camera",
         [this] {
             nlohmann::json c = quiet_camera(dir);
             c["start_on_launch"] = true;
             return c;
         }(),
         true, ""},
        {"no camera set up",
         {{"connection_mode", "tapo"}, {"start_on_launch", true}},
         true,
         "カメラが設定されていません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the previous case's notifications and wake locks, so that the counts below
        // belong to this case alone.
        desktop = {};
        write_config(c.config);
        ModalBoxWatcher watcher;
        make_app().show();
        StdoutCapture out;
        // Called by the test because the constructor does not start a measurement by itself. This
        // is the step that looks at "start_on_launch".
        app->on_launched();
        const std::string printed = out.take();
        EXPECT_EQ(app->wheel().measuring(), c.starts);
        EXPECT_EQ(desktop.held, c.starts);
        EXPECT_EQ(desktop.holds, c.starts ? 1 : 0);
        // With nobody there to close a box, the alert goes to the desktop's notifications and the
        // console. In the cases without an alert nothing may be notified.
        if (*c.alert) {
            EXPECT_EQ(desktop.notified, std::vector<std::string>{c.alert});
            EXPECT_EQ(printed, std::string(c.alert) + "\n通知: " + c.alert + "\n");
        } else {
            EXPECT_TRUE(desktop.notified.empty());
        }
        if (c.starts) {
            // A camera that fails before its first picture is retried, not reported.
            if (app->wheel().worker())
                workers.current().fail("refused");
            QTest::qWait(100);
            EXPECT_TRUE(app->wheel().measuring());
            EXPECT_TRUE(app->wheel().retry_pending());
            EXPECT_TRUE(app->lbl_status->text().startsWith("状態: 再接続待ち (1回目, "))
                << app->lbl_status->text().toStdString();
            // The stop releases what the start took: the computer may sleep again once nothing is
            // measured.
            QTest::mouseClick(app->btn_start, Qt::LeftButton);
            EXPECT_FALSE(desktop.held);
        }
        EXPECT_TRUE(watcher.boxes.empty());
        EXPECT_EQ(watcher.other_modal_windows, 0);
        app.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// The video area's size follows the window's layout alone.

namespace {

// One dark green pixel, shown at `size`.
DisplayPicture green_picture(QSize size) {
    // The pixel is independent of the size asked for, so a 4096 x 3072 picture needs no large
    // matrix; it is enlarged only when drawn.
    return {cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 100, 0)), size};
}

}  // namespace

// Compares what appears in the window's pixels with display_image(), for different sizes, with a
// notice on top and through a painter that scales.
TEST_F(MainAppFixture, TheWindowsPixelsShowThePictureAsDrawnWhereverItIsPainted) {
    ObservedApp& window = make_app();
    window.show();
    QApplication::processEvents();
    cv::Mat image(97, 131, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    // The child that paints the picture is found by its object name, so renaming it in the video
    // frame ends this test at the next line.
    QWidget* painted = window.frame_video->findChild<QWidget*>("video_image");
    ASSERT_NE(painted, nullptr);
    // Enlarged and shrunk by nearest neighbour, and at its own size.
    for (const QSize size : {QSize(300, 222), QSize(65, 48), QSize(131, 97)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        const DisplayPicture picture{image, size};
        window.frame_video->show_picture(picture);
        // Painted into the window's own pixels, and with a notice over part of it (painted
        // after the picture, over the same pixels).
        for (const bool notice : {false, true}) {
            // An empty text takes the notice away. The pass without one comes first, so the plain
            // picture is compared before anything lies over it.
            window.frame_video->show_notice(notice ? "お知らせ" : "");
            const QImage expected = display_image(picture);
            // The whole window is painted and the picture cut out of it, so a picture put at the
            // wrong place fails as well as a wrong pixel.
            const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect at(painted->mapTo(&window, QPoint()), size);
            const QImage shown = whole.copy(at);
            if (!notice) {
                EXPECT_EQ(shown, expected);
            } else {
                // The notice's corners are away from the picture's: those pixels are the
                // picture's, and the notice shows over the middle.
                EXPECT_EQ(shown.pixel(0, 0), expected.pixel(0, 0));
                EXPECT_EQ(shown.pixel(size.width() - 1, size.height() - 1),
                          expected.pixel(size.width() - 1, size.height() - 1));
            }
        }
        // A painter that scales (as on a screen of another pixel ratio) gets the same
        // picture, scaled by the painter.
        QImage doubled(size * 2, QImage::Format_RGB32);
        // A colour that stands out: a pixel the painter leaves out stays magenta and makes the
        // comparison fail.
        doubled.fill(Qt::magenta);
        {
            QPainter painter(&doubled);
            painter.scale(2, 2);
            painted->render(&painter);
        }
        // scaled() without further arguments uses nearest neighbour, so each picture pixel must
        // become an exact block of 2 x 2.
        EXPECT_EQ(doubled, display_image(picture).scaled(size * 2));
    }
    window.frame_video->show_notice("");
}

// The content must not push the layout: a picture larger than the area, or a text that does not
// fit, is cut off and must not make the window grow.
TEST_F(MainAppFixture, ImagesAndTextsOfAnySizeLeaveTheWindowAndTheVideoAreaAsTheyWere) {
    ObservedApp& window = make_app();
    window.show();
    QApplication::processEvents();
    const QSize window_size = window.size();
    const QSize area_size = window.frame_video->size();
    // Makes sure that the widths below, from 64 to 4096, lie on both sides of the area's size. In
    // a much smaller area the fitting cases would be gone.
    ASSERT_GT(area_size.width(), 500);
    ASSERT_GT(area_size.height(), 500);
    const auto expect_unchanged_and_centred = [&](const QRect& shown) {
        // Layout changes are carried out by the event loop, so the sizes are compared only after
        // it has run. The tolerance of 1 pixel is for odd sizes, whose middle lies between two
        // pixels.
        QApplication::processEvents();
        EXPECT_EQ(window.size(), window_size);
        EXPECT_EQ(window.frame_video->size(), area_size);
        EXPECT_NEAR(shown.center().x(), area_size.width() / 2, 1);
        EXPECT_NEAR(shown.center().y(), area_size.height() / 2, 1);
    };
    for (int width = 64; width <= 4096; width *= 2) {
        SCOPED_TRACE(width);
        window.frame_video->show_picture(green_picture(QSize(width, width * 3 / 4)));
        EXPECT_EQ(window.frame_video->image_geometry().size(), QSize(width, width * 3 / 4));
        expect_unchanged_and_centred(window.frame_video->image_geometry());
    }
    // One line far too wide for the area followed by many line breaks, so the text asks for more
    // room in both directions.
    window.frame_video->show_text(QString(400, QChar(u'長')) + "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    EXPECT_TRUE(window.frame_video->shown_image().isNull());
    expect_unchanged_and_centred(window.label_video->geometry());

    window.resize(1200, 800);  // the area follows the window, the label stays centred
    QApplication::processEvents();
    EXPECT_GT(window.frame_video->width(), area_size.width());
    const QPoint centre = window.label_video->geometry().center();
    EXPECT_NEAR(centre.x(), window.frame_video->width() / 2, 1);
    EXPECT_NEAR(centre.y(), window.frame_video->height() / 2, 1);

    // And so does an image.
    window.frame_video->show_picture(green_picture(QSize(320, 240)));
    EXPECT_TRUE(window.label_video->text().isEmpty());
    window.resize(1000, 700);
    QApplication::processEvents();
    const QPoint image_centre = window.frame_video->image_geometry().center();
    EXPECT_NEAR(image_centre.x(), window.frame_video->width() / 2, 1);
    EXPECT_NEAR(image_centre.y(), window.frame_video->height() / 2, 1);
}

// ---------------------------------------------------------------------------------------------
// The secondary windows.

TEST_F(Measurement, HistoryButtonShowsOneWindowAndANewOneAfterItClosed) {
    QTest::mouseClick(app->btn_history, Qt::LeftButton);
    // A QPointer turns null when the window it points to is destroyed, so the test can follow the
    // first window's end without touching freed memory.
    const QPointer<HistoryWindow> first = app->history_window;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    QTest::mouseClick(app->btn_history, Qt::LeftButton);  // brought to the front, not doubled
    EXPECT_EQ(app->history_window, first);
    EXPECT_EQ(app->findChildren<HistoryWindow*>().size(), 1);

    first->close();
    // The window's own pointer is cleared at once, while the object is destroyed only when the
    // event loop runs. The two are therefore checked separately, the second with a wait.
    EXPECT_EQ(app->history_window, nullptr);
    ASSERT_TRUE(wait_for([&] { return first.isNull(); }, 1000));  // destroyed when closed
    QTest::mouseClick(app->btn_history, Qt::LeftButton);
    ASSERT_NE(app->history_window, nullptr);
    EXPECT_TRUE(app->history_window->isVisible());
}

// A save without a change of camera only closes the preview. Flag, worker, status line, label and
// count must be as before, and no history record may be written in between.
TEST_F(Measurement, SavingTheSettingsWhileMeasuringLeavesTheMeasurementAndTheConnection) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(1);
    QTest::mouseClick(app->btn_settings, Qt::LeftButton);
    const CaptureWorker* worker = app->wheel().worker();
    const QString status = app->lbl_status->text();
    const QString label = app->label_video->text();
    StdoutCapture out;
    app->settings_dialog->save_and_hide();
    const std::string console = out.take();
    EXPECT_NE(console.find("設定保存完了\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("履歴"), std::string::npos) << console;
    EXPECT_FALSE(app->settings_dialog->isVisible());
    EXPECT_FALSE(app->wheel().previewing());
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->wheel().worker(), worker);
    EXPECT_TRUE(app->wheel().worker()->running());
    EXPECT_EQ(app->lbl_status->text(), status);
    EXPECT_EQ(app->label_video->text(), label);
    EXPECT_EQ(app->lbl_sensor->text(), "1 回");
    EXPECT_TRUE(history_records().empty());
}

// ---------------------------------------------------------------------------------------------
// The speed card, the night summary and the activity log.

class Activity : public Measurement {
protected:
    void SetUp() override {
        // Measurement's set-up makes a window first, and the next line replaces it by one that
        // also has the wall clock's minutes on the test's clock, which the activity log and the
        // summary need.
        Measurement::SetUp();
        make_app(false, wall_minutes()).show();
    }
    void expect_speed(const char* current, const char* best) {
        EXPECT_EQ(app->lbl_speed->text().toStdString(), current);
        EXPECT_EQ(app->lbl_speed_best->text().toStdString(), best);
    }
};

// Twenty entries make 12.57 m. In 6.6 s that is 6.9 km/h, and over a full 60 s it is 0.8 km/h, so
// the card falls while the best stays. The card is seen changing without a new frame.
TEST_F(Activity, SpeedCardSummaryAndLogFollowTheCountedEntries) {
    expect_speed("0.0 km/h", "最高 0.0 km/h");
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(20);  // 0.2 s apart from 2.8 s after the start: 12.57 m in 6.6 s
    // The figure rose with every entry; the best is the highest it reached.
    expect_speed("6.9 km/h", "最高 6.9 km/h");

    // The first minute ends: the timer closes it and refreshes the card within a second.
    now = 1061.0;
    ASSERT_TRUE(wait_for([&] { return app->lbl_speed->text() == "0.8 km/h"; }, 3000))
        << app->lbl_speed->text().toStdString();  // 12.57 m in the last 60 s
    EXPECT_EQ(app->lbl_speed_best->text(), "最高 6.9 km/h");

    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    const std::string console = out.take();
    // The times in the expected line are formatted from the test's own clock, so it holds in any
    // time zone. Twenty half turns give the 10.0 rotations.
    const std::string summary =
        "測定まとめ: " + format_local_time(WALL_START, "%H:%M") + "〜" +
        format_local_time(wall(), "%H:%M") +
        " (0時間1分), 活動 1分, 回転数 10.0, 距離 12.57m, 平均 0.8 km/h, 最高 6.9 km/h\n";
    EXPECT_NE(console.find("履歴保存: 回転数+10.0, 距離+12.57m\n"), std::string::npos) << console;
    EXPECT_NE(console.find(summary), std::string::npos) << console;

    // After a stop nothing is measured: the speed reads 0, the night's best stays.
    expect_speed("0.0 km/h", "最高 6.9 km/h");
    // Two minutes on, with a wait longer than the card's one-second refresh, to see that the timer
    // neither brings a speed back nor clears the best.
    now = 1200.0;
    QTest::qWait(1200);
    expect_speed("0.0 km/h", "最高 6.9 km/h");

    const std::vector<ActivityLine> lines = activity_lines();
    ASSERT_EQ(lines.size(), 2u);  // the full first minute and the partial last one
    EXPECT_EQ(lines[0].entries, 20);
    EXPECT_DOUBLE_EQ(lines[0].distance_m, 20 * METRES_PER_ENTRY);
    EXPECT_EQ(lines[1].entries, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins with the header.
    EXPECT_EQ(slurp(dir / "activity.csv").rfind(ACTIVITY_HEADER, 0), 0u);
}

// The reset is for the user's figures on the cards. The activity log records what happened in the
// minute, so the five entries before the reset must still be written.
TEST_F(Activity, ResetClearsTheSpeedButNotTheLog) {
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(5);
    EXPECT_NE(app->lbl_speed->text(), "0.0 km/h");
    QTest::mouseClick(app->btn_reset, Qt::LeftButton);
    expect_speed("0.0 km/h", "最高 0.0 km/h");
    now = 1070.0;
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "activity.csv"); }, 3000));
    EXPECT_EQ(app->lbl_speed_best->text(), "最高 0.0 km/h");  // the minute's entries came before
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    // The five entries and their 2.5 rotations stand next to each other in the minute's line,
    // although the cards had been reset before the minute ended.
    EXPECT_NE(slurp(dir / "activity.csv").find(",5,2.5,"), std::string::npos)
        << slurp(dir / "activity.csv");

    // A new start clears the best kept after a stop, and so does a reset.
    QTest::mouseClick(app->btn_reset, Qt::LeftButton);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(3);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_EQ(app->lbl_speed->text(), "0.0 km/h");
    EXPECT_NE(app->lbl_speed_best->text(), "最高 0.0 km/h");
    // The best of the last run stays readable after the stop and is cleared by whichever comes
    // first, the next start or a reset. Both ways are gone through here.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    expect_speed("0.0 km/h", "最高 0.0 km/h");
    feed_entries(3);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_NE(app->lbl_speed_best->text(), "最高 0.0 km/h");
    QTest::mouseClick(app->btn_reset, Qt::LeftButton);
    expect_speed("0.0 km/h", "最高 0.0 km/h");
}

TEST_F(Activity, TheSidePanelWithTheSpeedCardFitsTheWindow) {
    // If the panel needed more than 700 pixels, the layout would force the window to be taller
    // than it asks to be. The lines below then check that the parts follow one another without
    // overlapping.
    EXPECT_LE(app->minimumSizeHint().height(), 700);
    EXPECT_EQ(app->height(), 700);
    const QWidget* speed_card = app->lbl_speed->parentWidget();
    EXPECT_LT(app->lbl_sensor->parentWidget()->geometry().bottom(), speed_card->geometry().top());
    EXPECT_LT(speed_card->geometry().bottom(), app->btn_history->geometry().top());
    EXPECT_LT(app->btn_history->geometry().bottom(), app->btn_start->geometry().top());
    EXPECT_LT(app->lbl_status->geometry().bottom(), app->frame_side->height());
    EXPECT_LT(app->lbl_speed->geometry().bottom(), app->lbl_speed_best->geometry().top());
    EXPECT_EQ(app->lbl_speed_best->parentWidget(), speed_card);
}

// ---------------------------------------------------------------------------------------------
// Saves that fail, checkpoints of the unsaved gains and their recovery at the next start.

namespace {

// The visible "保存エラー" boxes.
std::vector<QMessageBox*> save_error_boxes() {
    std::vector<QMessageBox*> boxes;
    // Goes through all top-level windows, since the box is not modal and cannot be found as the
    // active modal one. Hidden ones are left out, so a closed box no longer counts.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && box->windowTitle() == "保存エラー")
            boxes.push_back(box);
    return boxes;
}

class SavingFailures : public Measurement {
protected:
    // Writes of the file named `failing` fail while it is not empty.
    void make_app_with_failing_writes() {
        // Installed before the window is built. `failing` is read at each write, so a test can
        // turn the failure on and off while the window runs. The bare file name is compared, so
        // "history.json" does not touch history.pending.json.
        ops.write = [this](const std::filesystem::path& path, const std::string& text,
                           std::string& error, bool create_folders) {
            if (path.filename() == failing) {
                error = "injected: no space left on device";
                return false;
            }
            return write_file_atomically(path, text, error, create_folders);
        };
        make_app().show();
    }
    // The file name in the status line is the one the user knows, and the text must be red
    // whatever the measurement would show at that moment.
    void expect_save_failure_status(const char* file) {
        EXPECT_EQ(app->lbl_status->text().toStdString(),
                  std::string("状態: 保存できません (") + file + ")");
        EXPECT_EQ(text_colour(*app->lbl_status), named_color("red"));
    }
    // The file name whose writes fail. Empty means that all writes go through, since no path to be
    // written has an empty file name.
    std::string failing;
};

}  // namespace

// failed() answers true only for the first failure of a path since its last success, which decides
// whether the user is told again. The status line names the latest file still failing and falls
// back to the earlier one when that is saved. Paths are compared whole, so the success of
// /a/history.json does not end the episode of the pending file shown under the same name.
TEST(SaveFailuresTest, EpisodesAndTheNameOnTheStatusLine) {
    SaveFailures failures;
    EXPECT_EQ(failures.status_name(), "");
    EXPECT_TRUE(failures.failed("/a/history.pending.json", "history.json"));
    EXPECT_FALSE(failures.failed("/a/history.pending.json", "history.json"));  // a retry
    EXPECT_TRUE(failures.failed("/a/config.json", "config.json"));
    EXPECT_EQ(failures.status_name(), "config.json");
    failures.succeeded("/a/config.json");
    EXPECT_EQ(failures.status_name(), "history.json");
    failures.succeeded("/a/history.json");  // another file of the same name
    EXPECT_EQ(failures.status_name(), "history.json");
    failures.succeeded("/a/history.pending.json");
    EXPECT_EQ(failures.status_name(), "");
    EXPECT_TRUE(failures.failed("/a/history.pending.json", "history.json"));  // a new episode
}

// A record that cannot be written must not be lost nor stop the measurement. It is kept, tried
// again at each checkpoint and written when the disk allows, while the user gets one box for the
// whole episode.
TEST_F(SavingFailures, HistorySaveFailsRedStatusOneBoxCountingGoesOnAndTheCheckpointSaves) {
    failing = "history.json";
    make_app_with_failing_writes();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(2);
    StdoutCapture out;
    QTest::mouseClick(app->btn_start, Qt::LeftButton);  // the stop's save fails
    EXPECT_NE(out.take().find("History save error: injected: no space left on device\n"),
              std::string::npos);
    expect_save_failure_status("history.json");
    auto boxes = save_error_boxes();
    // The box must be a plain window beside the main one: a modal one would block the buttons and
    // with them the next start.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text().toStdString(),
              "history.json に保存できませんでした: injected: no space left on device\n"
              "記録は保持され、保存できるまで再試行します。");
    EXPECT_FALSE(boxes[0]->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Counting goes on with the box open; the status line keeps the failure above the
    // measurement's own texts.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(1);
    expect_cards("1.5 回", "1.88 m", "3 回");
    expect_save_failure_status("history.json");

    // A checkpoint retries: still failing, still one box.
    now += Wheel::CHECKPOINT_INTERVAL_S;
    app->wheel().checkpoint();
    // The checkpoint's work may still be under way when checkpoint() returns, so the test waits
    // before looking at its results.
    app->wheel().pending_gains().wait_for_checkpoint();
    EXPECT_EQ(save_error_boxes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "history.json"));

    // Writing works again: the next checkpoint saves the record and the status line is the
    // measurement's own again.
    failing.clear();
    now += Wheel::CHECKPOINT_INTERVAL_S;
    app->wheel().checkpoint();
    // The retried record is that of the first run, 1.0 turn, though the cards already stand at
    // 1.5. The half turn of the run in progress is not mixed into it.
    ASSERT_EQ(history_records().size(), 1u);
    expect_record(history_records()[0], 1.0, 1.26);
    EXPECT_NE(app->lbl_status->text().toStdString().rfind("状態: 保存できません", 0), 0u);
    EXPECT_EQ(save_error_boxes().size(), 1u);  // the box stays until the user closes it
    for (QMessageBox* box : save_error_boxes())
        box->close();
}

// The done line is printed only for a save that reached the disk. After the failure is lifted, the
// same call prints exactly that line and the status line goes back to its idle text.
TEST_F(SavingFailures, SettingsSaveThatFailsPrintsNoDoneLine) {
    failing = "config.json";
    make_app_with_failing_writes();
    {
        StdoutCapture out;
        app->config_manager->save_config();
        const std::string printed = out.take();
        EXPECT_NE(printed.find("Config save error: injected"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("設定保存完了"), std::string::npos) << printed;
    }
    expect_save_failure_status("config.json");
    ASSERT_EQ(save_error_boxes().size(), 1u);
    save_error_boxes()[0]->close();

    failing.clear();
    StdoutCapture out;
    app->config_manager->save_config();
    EXPECT_EQ(out.take(), "設定保存完了\n");
    EXPECT_EQ(app->lbl_status->text().toStdString(), "状態: 待機中");
}

// The pending file is there only while gains are unsaved: the first due checkpoint makes it, a
// reset removes it because the gains are dropped, and a stop removes it because its record has
// taken them.
TEST_F(Measurement, CheckpointsKeepTheGainsInThePendingFileUntilTheStopOrReset) {
    const auto pending = dir / "history.pending.json";
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    feed_entries(2);
    app->wheel().checkpoint();  // not yet due
    app->wheel().pending_gains().wait_for_checkpoint();
    EXPECT_FALSE(std::filesystem::exists(pending));
    now += Wheel::CHECKPOINT_INTERVAL_S;
    app->wheel().checkpoint();
    app->wheel().pending_gains().wait_for_checkpoint();
    auto gains = nlohmann::json::parse(slurp(pending))["gains"];
    EXPECT_EQ(gains["rotations"], 1.0);
    // The pending gains are kept unrounded, 2 x METRES_PER_ENTRY and not 1.26. Rounding happens
    // only when they become a history record.
    EXPECT_DOUBLE_EQ(gains["distance"].get<double>(), 2 * METRES_PER_ENTRY);

    QTest::mouseClick(app->btn_reset, Qt::LeftButton);  // the reset drops them
    EXPECT_FALSE(std::filesystem::exists(pending));
    feed_entries(1, false);
    now += Wheel::CHECKPOINT_INTERVAL_S;
    app->wheel().checkpoint();
    app->wheel().pending_gains().wait_for_checkpoint();
    EXPECT_TRUE(std::filesystem::exists(pending));
    // The record holds the one entry made after the reset, 0.5 turns and 0.63 m. The two earlier
    // ones must not come back from the pending file that was removed.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);  // the stop's record takes them
    EXPECT_FALSE(std::filesystem::exists(pending));
    ASSERT_EQ(history_records().size(), 1u);
    expect_record(history_records()[0], 0.5, 0.63);
}

// A pending file at start-up means that the last run ended without a stop. Its gains become an
// ordinary record with their own date, placed before the older ones, and the file is removed so
// that the next start does not add them again.
TEST_F(MainAppFixture, GainsLeftByARunThatDidNotEndAreRecoveredAtTheStart) {
    put(dir / "history.json",
        R"([{"datetime": "2024/04/30 22:00", "rotations": 9.0, "distance": 11.31}])");
    put(dir / "history.pending.json",
        R"({"gains": {"datetime": "2024/05/01 03:17", "rotations": 24.5, "distance": 30.788}})");
    StdoutCapture out;
    make_app();
    const std::string printed = out.take();
    EXPECT_NE(printed.find("前回の測定を復元しました: 回転数+24.5, 距離+30.79m\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(app->lbl_status->text().toStdString(), "状態: 前回の測定を復元しました");
    EXPECT_EQ(app->lbl_rotations->text().toStdString(), "0.0 回");  // counters start at zero
    EXPECT_FALSE(std::filesystem::exists(dir / "history.pending.json"));
    const auto records = history_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["datetime"], "2024/05/01 03:17");
    EXPECT_EQ(records[0]["rotations"], 24.5);
    // 30.788 in the pending file becomes 30.79, the same two decimals that a normal stop would
    // have stored.
    EXPECT_EQ(records[0]["distance"], 30.79);
    // The list in memory must have the recovered record too, so that the next save does not write
    // the file without it.
    EXPECT_EQ(app->wheel().history().history_list.size(), 2u);
}
