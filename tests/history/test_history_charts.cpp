// The history window's graph tab and its two CSV exports, on fixture files, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "windows/look/look_and_feel.h"
#include "windows/history/bar_chart.h"
#include "windows/history/charts_view.h"
#include "windows/history/history_window.h"
#include "tests/gui_test_support.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
namespace fs = std::filesystem;

namespace {

// Fixture files are copied from here into each test's own folder, so what a test writes doesn't
// reach the source tree.
const fs::path DATA = fs::path(VELKARIN_SOURCE_DIR) / "tests" / "data";
const QString ICON = QString(VELKARIN_SOURCE_DIR) + "/resources/icon.ico";

// 2026/12/15 20:00 local time: the history fixture's "today".
std::chrono::system_clock::time_point fixture_today() {
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. The -1 in tm_isdst lets
    // mktime work out whether daylight saving applies, and the fields not set stay 0.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 20;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Fixture for the graph and export tests. Files that a test wants to differ from the standard ones
// must be written before open_window(), which copies a fixture only where no file exists. The
// graphs aren't loaded until show_graphs().
class HistoryCharts : public velkarin::testing::TempDirTest {
protected:
    // The window refers to the manager and so must be deleted before it. The folder's clean-up
    // comes last.
    void TearDown() override {
        delete window_.data();
        manager_.reset();
        TempDirTest::TearDown();
    }

    // Opens the window on the day fixture's history and the night fixture's activity log.
    // A history or activity file the test wrote first stays.
    void open_window(const char* activity = "nights.csv") {
        if (!fs::exists(dir / "history.json"))
            fs::copy_file(DATA / "history" / "days.json", dir / "history.json");
        // Passing null leaves the log out, for the case of a user who has no activity record.
        if (activity != nullptr && !fs::exists(dir / "activity.csv"))
            fs::copy_file(DATA / "activity" / activity, dir / "activity.csv");
        manager_ = std::make_unique<HistoryManager>(dir / "history.json");
        window_ = new HistoryWindow(nullptr, *manager_, {}, ICON,
                                    {dir / "activity.csv", [] { return fixture_today(); }});
        QApplication::processEvents();
    }
    // The first call builds the graph tab and reads the activity log, so anything printed while
    // loading comes out here.
    void show_graphs() {
        window_->tabview->setCurrentWidget(window_->charts);
        QApplication::processEvents();
    }
    QString label_text(const char* name) const {
        // Labels are found by their Qt object name. An unknown name gives "(none)", so the
        // comparison fails with a readable text instead of following a null pointer.
        const auto* label = window_->charts->findChild<QLabel*>(name);
        return label ? label->text() : QString("(none)");
    }

    std::unique_ptr<HistoryManager> manager_;
    QPointer<HistoryWindow> window_;
};

}  // namespace

// Follows the window from the list to the graphs, on to the actogram and back, checking its size
// on the way. While the graphs show, it checks the totals, the night picker and the chart data
// against the fixture files.
TEST_F(HistoryCharts, TheGraphTabIsBuiltWhenFirstShownAndTheWindowGrowsWhileItShows) {
    open_window();
    ASSERT_EQ(window_->tabview->count(), 3);
    EXPECT_EQ(window_->tabview->tabText(0), "一覧");
    EXPECT_EQ(window_->tabview->tabText(1), "グラフ");
    EXPECT_EQ(window_->tabview->tabText(2), "アクトグラム");
    EXPECT_EQ(window_->tabview->currentIndex(), 0);
    EXPECT_EQ(window_->size(), QSize(450, 500));
    EXPECT_FALSE(window_->charts->loaded());  // the activity log is not read at opening

    show_graphs();
    EXPECT_TRUE(window_->charts->loaded());
    EXPECT_GE(window_->width(), HistoryWindow::GRAPH_WIDTH);
    EXPECT_GE(window_->height(), HistoryWindow::GRAPH_HEIGHT);

    // Totals: today, 7 days, 30 days, all records.
    EXPECT_EQ(label_text("total_distance_0"), "138.86");
    EXPECT_EQ(label_text("total_rotations_0"), "110.5");
    EXPECT_EQ(label_text("total_distance_1"), "165.25");
    EXPECT_EQ(label_text("total_distance_2"), "171.53");
    EXPECT_EQ(label_text("total_distance_3"), "182.84");
    EXPECT_EQ(label_text("total_rotations_3"), "145.5");

    // The nights of the log, newest first; the newest shows.
    QComboBox* picker = window_->charts->night_picker;
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "2026/12/15〜12/16  (1.88 m)");
    EXPECT_EQ(picker->itemText(1), "2026/12/14〜12/15  (19.38 m)");
    // A night runs from noon to noon in 10-minute bins, so bin 83 starts 830 minutes after 12:00,
    // at 01:50. The chart keeps the exact 1.875, while the picker's text rounds it to 1.88.
    EXPECT_EQ(window_->charts->night_chart->data().values[83], 1.875);
    // Choosing another night replaces the chart's data, so `night` is fetched after this line.
    picker->setCurrentIndex(1);
    const BarChart::Data& night = window_->charts->night_chart->data();
    ASSERT_EQ(night.values.size(), 144u);
    // Bin 72 is 720 minutes after noon, which is midnight, as its label below confirms.
    EXPECT_EQ(night.values[72], 15.0);
    EXPECT_EQ(night.labels[0], "12:00");
    EXPECT_EQ(night.labels[72], "0:00");

    const BarChart::Data& days = window_->charts->day_chart->data();
    // The day chart ends with today, so index 29 is 12/15 and index 28 the day before.
    ASSERT_EQ(days.values.size(), 30u);
    EXPECT_EQ(days.labels[29], "12/15");

    // From the graphs to the actogram the window stays large; back at the list it is the
    // list's size again.
    window_->tabview->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_GE(window_->width(), HistoryWindow::GRAPH_WIDTH);
    window_->tabview->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_EQ(window_->size(), QSize(450, 500));
}

// A null name means no log is copied. The picker is then disabled and shows the notice as its
// text.
TEST_F(HistoryCharts, WithoutAnActivityLogTheNightChartSaysSo) {
    open_window(nullptr);
    show_graphs();
    EXPECT_FALSE(window_->charts->night_picker->isEnabled());
    EXPECT_EQ(window_->charts->night_picker->currentText(), "活動記録はありません");
    const BarChart::Data& night = window_->charts->night_chart->data();
    // The data keeps its full length of 24 * 6 = 144 bins, all zero, so code that indexes a night
    // works without a log as well.
    EXPECT_EQ(night.values, std::vector<double>(144, 0.0));
    EXPECT_TRUE(window_->charts->night_chart->bar_rect(0).isEmpty());
}

// Checks the painted image and not just the data: bar_rect() says where a bar should be, and the
// pixels there must have the bar colour.
TEST_F(HistoryCharts, ABarShowsForADayWithMetresAndNoneForADayWithout) {
    open_window();
    show_graphs();
    BarChart& chart = *window_->charts->day_chart;
    const QImage image = chart.grab().toImage();
    const QColor bar(BarChart::BAR_COLOUR);
    // Today (two records) and the day before have bars; the day before that has none.
    for (const int day : {29, 28}) {
        const QRectF rect = chart.bar_rect(day);
        ASSERT_FALSE(rect.isEmpty()) << day;
        EXPECT_EQ(image.pixelColor(rect.center().toPoint()), bar) << day;
        // Near the bottom edge too, so the bar is seen to stand on the axis and not only to cross
        // its middle.
        EXPECT_EQ(image.pixelColor(rect.center().x(), rect.bottom() - 2), bar) << day;
    }
    EXPECT_GT(chart.bar_rect(29).height(), chart.bar_rect(28).height());
    // A day without metres has an empty rectangle, so its place must be worked out from a
    // neighbouring bar.
    EXPECT_TRUE(chart.bar_rect(27).isEmpty());
    const QRectF today = chart.bar_rect(29);
    // A bar 16 pixels wide, for example, has a slot of 16 / 0.8 = 20. Going back 2 slots from the
    // centre of day 29 gives the centre of day 27.
    const double slot = today.width() / 0.8;  // a bar takes 80 % of its slot
    const int empty_x = static_cast<int>(today.center().x() - 2 * slot);
    // The column is searched over the height of today's bar and stops just above its bottom edge,
    // short of the axis.
    for (int y = static_cast<int>(today.top()); y < static_cast<int>(today.bottom()) - 1; ++y)
        ASSERT_NE(image.pixelColor(empty_x, y), bar) << "at y " << y;
    const QString shot = velkarin::testing::save_screenshot(*window_, "history_charts");
    EXPECT_FALSE(shot.isEmpty());
}

// Takes both export buttons through success, a failed write and a cancelled dialog. The steps
// build on one another: the cancelled step expects the label to keep the message of the failure
// before it.
TEST_F(HistoryCharts, ExportsWriteTheChosenFilesAndSayWhere) {
    open_window();
    QString asked;
    // The Japanese file name also checks that a path outside ASCII reaches the file system and the
    // label unharmed.
    fs::path answer = dir / "履歴.csv";
    bool cancel = false;
    // Used instead of the file dialog. Both `answer` and `cancel` are read at each click, and an
    // empty optional means the user cancelled.
    window_->choose_save_path = [&](const QString& caption, const QString&) {
        asked = caption;
        return cancel ? std::nullopt : std::optional<fs::path>(answer);
    };

    velkarin::testing::StdoutCapture out;
    QTest::mouseClick(window_->btn_export_history, Qt::LeftButton);
    EXPECT_EQ(asked, "履歴をCSVに書き出す");
    const std::string history = slurp(answer);
    // The file must start with the UTF-8 byte order mark, then the header and the newest record,
    // with CRLF line ends. Turns have one decimal and metres two.
    EXPECT_EQ(
        history.rfind("\xEF\xBB\xBF日時,回転数,距離(m)\r\n2026/12/15 06:10,100.5,126.29\r\n", 0),
        0u)
        << history;
    // A record whose time is free text and not a date is exported with that text unchanged.
    EXPECT_NE(history.find("\r\n昨晩,5.0,6.28\r\n"), std::string::npos);
    EXPECT_EQ(window_->lbl_export->text(),
              "書き出しました: " + QString::fromStdU16String(answer.u16string()));

    answer = dir / "activity-export.csv";
    QTest::mouseClick(window_->btn_export_activity, Qt::LeftButton);
    EXPECT_EQ(asked, "活動ログをCSVに書き出す");
    EXPECT_EQ(slurp(answer).rfind("\xEF\xBB\xBF日時,検知数,回転数,距離(m),映像なし(秒)\r\n"
                                  "2026/12/14 12:00,1,0.5,0.625,0\r\n",
                                  0),
              0u);
    const std::string console = out.take();
    EXPECT_NE(console.find("書き出しました: "), std::string::npos) << console;

    // A folder that does not exist: the failure shows in red, nothing is written.
    answer = dir / "missing" / "out.csv";
    // The export doesn't create the missing folder, so opening the file fails.
    QTest::mouseClick(window_->btn_export_history, Qt::LeftButton);
    EXPECT_TRUE(window_->lbl_export->text().startsWith("書き出せませんでした: "))
        << window_->lbl_export->text().toStdString();
    EXPECT_EQ(window_->lbl_export->palette().color(QPalette::WindowText), named_color("red"));
    EXPECT_FALSE(fs::exists(answer));

    // Cancelled: nothing is written and the last outcome stays.
    cancel = true;
    const QString before = window_->lbl_export->text();
    QTest::mouseClick(window_->btn_export_activity, Qt::LeftButton);
    EXPECT_EQ(window_->lbl_export->text(), before);
}

namespace {

// Ends the process with a message when the block it guards has not returned within `limit_s`:
// a painting that never ends fails the test program instead of hanging it.
class ReturnGuard {
public:
    // The thread starts waiting at once, so the time limit covers everything until the guard is
    // destroyed. `what` is kept as a pointer and must outlive the guard, which string literals do.
    ReturnGuard(const char* what, int limit_s)
        : thread_([this, what, limit_s] {
              std::unique_lock lock(mutex_);
              // The predicate makes the wait ignore spurious wake-ups, and return at once if the
              // block ended before this thread got here. False means the time ran out with over_
              // still unset.
              if (!done_.wait_for(lock, std::chrono::seconds(limit_s), [this] { return over_; })) {
                  std::fprintf(stderr, "%s did not return within %d s\n", what, limit_s);
                  // Leaves without running destructors or exit handlers, because the stuck thread
                  // can't be stopped and ordinary clean-up could wait for it.
                  std::_Exit(1);
              }
          }) {}
    ~ReturnGuard() {
        {
            // The lock must be released before join(). The waiting thread needs the mutex to
            // return from its wait, and holding it here would leave both waiting for each other.
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    // Must stay the last member: members are built in the order they are declared, and the thread
    // uses the mutex, the condition and the flag as soon as it runs.
    std::thread thread_;
};

}  // namespace

// Paints a chart for each extreme input under a time limit. Whatever the values, the axis maximum
// must come out finite and above 0, since bar heights are scaled by it.
TEST(BarChartAxis, HugeInfiniteAndNotANumberValuesPaintAndReturn) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<double> values;
        // For 1.6e308, a round number above it such as 2e308 is past the largest double, about
        // 1.8e308, and becomes infinity. An infinite value still gets a full bar, while one that
        // is not a number gets none and leaves the scale to the value beside it.
        int full_bar;  // a value that fills the plot's height; -1: no bar shows
    } cases[] = {
        {"1.6e308, whose round axis overflowed", {1.6e308, 1.0}, 0},
        {"the largest double", {std::numeric_limits<double>::max()}, 0},
        {"infinity beside a small value", {1.0, INF}, 1},
        {"not a number beside a small value", {NOT_A_NUMBER, 1.0}, 1},
        {"the smallest double above 0", {std::numeric_limits<double>::denorm_min()}, -1},
        {"no finite value", {NOT_A_NUMBER, -INF}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BarChart chart;
        chart.resize(400, 200);
        // Two labels are given even where there is a single value, so the painting has to cope
        // with lists of different lengths.
        chart.set_data({c.values, {"a", "b"}, "距離 (m)", "日付", "なし"});
        QImage image;
        {
            // The guard lives for this block alone, so just the painting counts towards the 10
            // seconds.
            ReturnGuard guard(c.name, 10);
            image = chart.grab().toImage();
        }
        EXPECT_EQ(image.size(), QSize(400, 200));
        EXPECT_TRUE(std::isfinite(chart.axis_max())) << chart.axis_max();
        EXPECT_GT(chart.axis_max(), 0.0);
        if (c.full_bar >= 0) {
            const QRectF bar = chart.bar_rect(c.full_bar);
            // "Full" is tested loosely, as more than half the widget's height, because the title
            // and labels take some of it.
            EXPECT_GT(bar.height(), chart.height() / 2);
            EXPECT_EQ(image.pixelColor(bar.center().toPoint()), QColor(BarChart::BAR_COLOUR));
        } else {
            // The smallest double may still have a rectangle, but one less than a pixel high.
            for (int i = 0; i < static_cast<int>(c.values.size()); ++i)
                EXPECT_LT(chart.bar_rect(i).height(), 1.0) << i;
        }
    }
}

// Adds unreasonable entries to otherwise normal fixture files and expects the same totals and bars
// as without them, with one line printed for each file.
TEST_F(HistoryCharts, RecordsAndMinutesBeyondReasonAreLeftOutWithOneConsoleLineEach) {
    // Two records of 9e307 on one day and one of 1.6e308: the day chart's axis overflowed.
    nlohmann::ordered_json history =
        nlohmann::ordered_json::parse(slurp(DATA / "history" / "days.json"));
    // Each value is finite, but 9e307 + 9e307 = 1.8e308 is just past the largest double, so adding
    // them up for a day would give infinity.
    for (const double distance : {9e307, 9e307, 1.6e308})
        history.push_back(
            {{"datetime", "2026/12/14 05:00"}, {"rotations", 1.0}, {"distance", distance}});
    put(dir / "history.json", history.dump(4));
    // The added minute claims 5000 m, above the limit of 1000 m. It falls in the night of 12/15 to
    // 12/16, whose total is checked below.
    put(dir / "activity.csv",
        slurp(DATA / "activity" / "nights.csv") + "\n2026-12-16T02:10:00+09:00,3,1.5,5000,0\n");
    open_window();
    // Started after the window has opened, so the text compared holds just what loading and
    // painting the graphs print.
    velkarin::testing::StdoutCapture out;
    {
        ReturnGuard guard("the graph tab", 10);
        show_graphs();
        // Grabbing forces the painting to happen inside the guarded block.
        window_->charts->day_chart->grab();
        window_->charts->night_chart->grab();
    }
    EXPECT_EQ(out.take(),
              "History graphs: 3 records left out (turns or distance negative, not finite or "
              "above 1000000)\n"
              "Activity graphs: 1 minute left out (distance negative, not finite or above "
              "1000 m)\n");
    // The same total as with the plain fixture. Index 28 below is 12/14, the day the three records
    // were added to.
    EXPECT_EQ(label_text("total_distance_3"), "182.84");
    EXPECT_EQ(window_->charts->day_chart->data().values[28], 25.13);
    EXPECT_EQ(window_->charts->night_picker->itemText(0), "2026/12/15〜12/16  (1.88 m)");
}
