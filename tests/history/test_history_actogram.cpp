// The history window's actogram tab on generated activity logs, offscreen: its controls, the
// chart's pixels (double plot, missing bins, a drifting rhythm), hover texts, and its PNG, AWD
// and CSV files against the command-line tool's.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "windows/look/look_and_feel.h"
#include "windows/look/switch_button.h"
#include "core/activity/actogram.h"
#include "windows/history/actogram_chart.h"
#include "windows/history/actogram_view.h"
#include "windows/history/history_window.h"
#include "tests/gui_test_support.h"
#include "tests/support/activity_minutes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

using namespace velkarin;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// VELKARIN_SOURCE_DIR is a string set by the build, so the icon is found whatever folder the tests
// run from.
const QString ICON = QString(VELKARIN_SOURCE_DIR) + "/resources/icon.ico";
constexpr CalendarDay FIRST_DAY = year{2026} / December / 2;  // 14 days to 12/15

// Fixture for the actogram tests. A test first writes activity.csv into its own temporary folder
// and then calls open_window(), because the tab reads the log when it is first shown. After that
// it works the controls through view() and reads pixels and bins through chart().
class HistoryActogram : public velkarin::testing::TempDirTest {
protected:
    // The order matters. The window holds a reference to the manager, so it goes first, and the
    // base class's clean-up of the folder both were given paths in comes last. The QPointer is
    // null if the window has already been destroyed, and deleting null does nothing.
    void TearDown() override {
        delete window_.data();
        manager_.reset();
        TempDirTest::TearDown();
    }

    // Opens the window with "now" at `now_day` 20:00 and shows the actogram tab.
    void open_window(CalendarDay now_day = year{2026} / December / 15) {
        // The clock given to the window is this fixed instant, so "today" and the last drawn hour
        // don't depend on when the test runs. The lambda below copies it, as the window outlives
        // this function.
        const system_clock::time_point now = local_hour_start(now_day, 20);
        manager_ = std::make_unique<HistoryManager>(dir / "history.json");
        // The window has no parent to delete it, which is why TearDown() does.
        window_ = new HistoryWindow(nullptr, *manager_, {}, ICON,
                                    {dir / "activity.csv", [now] { return now; }});
        QApplication::processEvents();
        // Showing the tab for the first time is what builds it and loads the log. The events
        // processed afterwards let the layout settle before a test reads widths or pixels.
        window_->tabview->setCurrentWidget(window_->actogram);
        QApplication::processEvents();
    }
    ActogramView& view() { return *window_->actogram; }
    ActogramChart& chart() { return *window_->actogram->chart; }

    // Runs velkarin-export in this time zone; its exit status.
    int run_tool(const std::string& args) {
        // The command changes into the test's folder, so tests can pass bare file names. In a
        // POSIX TZ value the sign counts westwards, so JST-9 means nine hours ahead of UTC, the
        // same zone the window runs in.
        const std::string command =
            "cd '" + dir.native() + "' && TZ=JST-9 '" EXPORT_EXE "' " + args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // std::system() gives a wait status, not an exit code. A tool ended by a signal gives -1,
        // so it can't pass for exit code 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Declared first, so the zone is set before a test works out any local hour, and is put back
    // after the other members are gone.
    velkarin::testing::TimeZone zone_{velkarin::testing::JAPAN};
    std::unique_ptr<HistoryManager> manager_;
    QPointer<HistoryWindow> window_;
};

// Compares the exact colour, so a pixel blended with its surroundings doesn't count as a bar.
bool is_bar(const QImage& image, int x, int y) {
    return image.pixelColor(x, y) == QColor(ActogramChart::BAR_COLOUR);
}

}  // namespace

// Opens the window by hand instead of through open_window(), since it has to look at the view
// before the tab is first shown. It then goes through the defaults and changes one control after
// another. The changes add up, so each expectation depends on the settings made above it.
TEST_F(HistoryActogram, TheTabIsBuiltWhenFirstShownWithItsDefaults) {
    velkarin::testing::write_rhythm_log(dir / "activity.csv", local_hour_start(FIRST_DAY, 0), 14);
    const system_clock::time_point now = local_hour_start(year{2026} / December / 15, 20);
    manager_ = std::make_unique<HistoryManager>(dir / "history.json");
    window_ = new HistoryWindow(nullptr, *manager_, {}, ICON,
                                {dir / "activity.csv", [now] { return now; }});
    ASSERT_EQ(window_->tabview->count(), 3);
    EXPECT_EQ(window_->tabview->tabText(2), "アクトグラム");
    // Creating the window must not read the log. That waits until the tab is shown.
    EXPECT_FALSE(view().loaded());
    window_->tabview->setCurrentWidget(window_->actogram);
    QApplication::processEvents();
    ASSERT_TRUE(view().loaded());
    EXPECT_GE(window_->width(), HistoryWindow::GRAPH_WIDTH);

    EXPECT_TRUE(view().double_plot->isChecked());
    EXPECT_EQ(view().double_plot->text(), "ダブルプロット");
    EXPECT_EQ(view().bin_picker->currentText(), "10分");
    EXPECT_EQ(view().range_picker->currentText(), "14日");
    EXPECT_EQ(view().day_start_picker->currentText(), "0:00");
    EXPECT_TRUE(view().show_entries->isChecked());
    EXPECT_EQ(view().axis_max->text(), "自動");
    EXPECT_EQ(view().name_entry->text(), "velkarin");

    // Used for the default settings alone. Further down the actogram is fetched again after each
    // change, so no check relies on this reference still standing for what is shown.
    const Actogram& shown = *view().actogram();
    ASSERT_EQ(shown.rows(), 14);
    EXPECT_EQ(shown.first_start(), local_hour_start(FIRST_DAY, 0));
    EXPECT_EQ(chart().axis_max(), 30.0);  // three entries a minute

    // Each control changes what is read or drawn.
    const int double_width = chart().row_rect(0).width();
    view().double_plot->setChecked(false);
    // The row stays as wide as before, within 2 pixels, but now holds 24 hours instead of 48.
    EXPECT_NEAR(chart().row_rect(0).width(), double_width, 2);  // one day gets the whole width
    EXPECT_FALSE(chart().options().double_plot);
    view().bin_picker->setCurrentIndex(view().bin_picker->findText("60分"));
    EXPECT_EQ(view().actogram()->bins_per_row(), 24);
    // The automatic axis follows the bin length: 3 entries a minute make 30 in 10 minutes and 180
    // in 60.
    EXPECT_EQ(chart().axis_max(), 180.0);
    view().range_picker->setCurrentIndex(view().range_picker->findText("7日"));
    EXPECT_EQ(view().actogram()->rows(), 7);
    view().range_picker->setCurrentIndex(view().range_picker->findText("すべて"));
    EXPECT_EQ(view().actogram()->rows(), 14);  // from the log's first day to today
    view().range_picker->setCurrentIndex(view().range_picker->findText("90日"));
    // A fixed range isn't cut down to the log: 90 rows are made although only 14 days have lines.
    EXPECT_EQ(view().actogram()->rows(), 90);
    // Index 12 is 12:00, as the entries go by the hour from 0:00. At 20:00 the row that starts at
    // noon on 12/15 has already begun, so it is the last of the 90, and the first starts 89 days
    // earlier, at noon on 09/17.
    view().day_start_picker->setCurrentIndex(12);
    EXPECT_EQ(view().actogram()->first_start(),
              local_hour_start(CalendarDay(sys_days(year{2026} / December / 15) - days(89)), 12));
    view().show_distance->setChecked(true);
    // An entry stands for 0.625 m here, so the fullest hour of 180 entries gives an axis of 112.5
    // m.
    EXPECT_EQ(chart().axis_max(), 180 * 0.625 * 1.0);
    // A value typed in replaces the automatic maximum.
    view().axis_max->setValue(50);
    EXPECT_EQ(chart().axis_max(), 50.0);
}

// Checks the double plot in two ways: the right half of each row against the left half of the row
// below, and the place where each night's bars begin against the half-hour drift written into the
// log.
TEST_F(HistoryActogram, ADriftingRhythmRepeatsRowByRowInTheDoublePlot) {
    velkarin::testing::write_rhythm_log(dir / "activity.csv", local_hour_start(FIRST_DAY, 0), 14);
    open_window();
    ActogramChart& c = chart();
    const QImage image = c.grab().toImage();
    // The loops below use chart coordinates as image coordinates, which holds only when the two
    // sizes are equal.
    ASSERT_EQ(image.size(), c.size());  // offscreen at one device pixel per pixel
    const int rows = view().actogram()->rows();
    ASSERT_EQ(rows, 14);
    const QRect first = c.row_rect(0);
    // A double-plotted row spans 48 hours, so half its width is one day.
    const int day_w = first.width() / 2;
    const int row_h = first.height();
    ASSERT_GE(row_h, 6);

    // The second half of row N is the first half of row N+1, pixel for pixel.
    int bar_pixels = 0;
    // Stops one row early, because the last row's second half has no row below to compare with.
    for (int row = 0; row + 1 < rows; ++row) {
        const QRect r = c.row_rect(row);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = 0; x < day_w; ++x) {
                // Adding row_h moves down exactly one row, which relies on the rows being equally
                // high with no space between them.
                ASSERT_EQ(image.pixel(r.left() + day_w + x, y),
                          image.pixel(r.left() + x, y + row_h))
                    << "row " << row << " x " << x << " y " << y;
                // Bars are counted because two blank halves would also match. The total checked
                // below shows that there was something to compare.
                bar_pixels += is_bar(image, r.left() + x, y) ? 1 : 0;
            }
    }
    EXPECT_GT(bar_pixels, 1000);

    // Each bout starts half an hour later than the one before: 22:00 on the first row, across
    // midnight on the fifth (whose bout starts at its first pixel, 00:00 of the sixth).
    for (int row = 0; row < rows; ++row) {
        const QRect r = c.row_rect(row);
        // The onset is the first bar pixel whose left neighbour isn't one, looked for along the
        // row's bottom line, where even a low bar shows. The scan starts at x = 1, so bars running
        // on from the night before at the left edge don't count as an onset.
        std::optional<int> onset;
        for (int x = 1; x < day_w && !onset; ++x)
            if (is_bar(image, r.left() + x, r.bottom()) &&
                !is_bar(image, r.left() + x - 1, r.bottom()))
                onset = x;
        // Rows 0 to 3 start at 22:00, 22:30, 23:00 and 23:30. From row 6 on, the bout seen is the
        // one that belongs to the row before and has passed midnight: row 6 gives 30 * (6 - 5) =
        // 30, which is 00:30. In pixels, 22:00 is bin 132 of 144, so in a day 288 pixels wide it
        // starts at 132 * 288 / 144 = 264.
        const int minute = row <= 3 ? 22 * 60 + 30 * row : 30 * (row - 5);
        // Row 4's own bout starts at the following midnight, outside its left half, and on row 5
        // that same bout begins at x = 0, where there is no left neighbour to compare. Neither row
        // shows an onset.
        if (row == 4 || row == 5)
            EXPECT_FALSE(onset) << row;
        else
            EXPECT_EQ(onset, minute / 10 * day_w / 144) << row;
    }
}

// Tells three states apart: no log line (grey), a line without activity (blank) and time still to
// come (blank). The period of exactly 24 hours keeps the bouts at the same clock time, so fixed
// hours can be probed. Day numbers count from 12/02, so 5 is 12/07 and 13 is 12/15.
TEST_F(HistoryActogram, MissingBinsAreGreyZeroBinsBlankAndHoverSaysWhich) {
    // 12/07 has no line, nor has anything from 12/15 on; after 12/15 20:00 nothing is drawn.
    velkarin::testing::write_rhythm_log(dir / "activity.csv", local_hour_start(FIRST_DAY, 0), 14,
                                        24 * 60, [](int day) { return day == 5 || day >= 13; });
    open_window();
    // With one day to a row, an hour's place is simply width * hour / 24.
    view().double_plot->setChecked(false);
    QApplication::processEvents();
    ActogramChart& c = chart();
    const QImage image = c.grab().toImage();
    const QRect gap = c.row_rect(5);
    const QRect measured = c.row_rect(4);
    const QColor missing(ActogramChart::MISSING_COLOUR);
    const QColor frame(theme::FRAME);
    // 12:00 (beside the grid line): missing on 12/07, no activity on 12/06; 23:00: bars on
    // 12/06.
    const int noon = gap.left() + gap.width() / 2 + 2;
    EXPECT_EQ(image.pixelColor(noon, gap.bottom()), missing);
    // Near the top of the row as well, as a missing bin is filled over the full height and not
    // drawn like a bar.
    EXPECT_EQ(image.pixelColor(noon, gap.top() + 2), missing);
    EXPECT_EQ(image.pixelColor(noon, measured.bottom()), frame);
    const int eleven_pm = measured.left() + measured.width() * 23 / 24;
    EXPECT_TRUE(is_bar(image, eleven_pm, measured.bottom()));
    // The last row is missing up to 20:00, and blank after.
    const QRect today = c.row_rect(13);
    // 19:00 and 22:00 lie on either side of the clock's 20:00.
    EXPECT_EQ(image.pixelColor(today.left() + today.width() * 19 / 24, today.bottom()), missing);
    EXPECT_EQ(image.pixelColor(today.left() + today.width() * 22 / 24, today.bottom()), frame);

    // Bins are numbered through all rows, 144 ten-minute bins to a row. Noon is bin 72 of its row,
    // so on row 5 it is 5 * 144 + 72 = 792.
    const long long bin = c.bin_at(QPoint(noon, gap.bottom()));
    EXPECT_EQ(bin, 5 * 144 + 72);
    EXPECT_EQ(c.bin_text(bin), "2026/12/07 12:00〜12:10\n検知数 0, 距離 0.00 m\n欠測 100%");
    // One pixel further right, because the division for eleven_pm rounds down and could land just
    // before the 23:00 bin. That bin is 23 * 6 = 138 on row 4, and its 30 entries make 30 * 0.625
    // = 18.75 m.
    const long long active = c.bin_at(QPoint(eleven_pm + 1, measured.bottom()));
    EXPECT_EQ(active, 4 * 144 + 138);
    EXPECT_EQ(c.bin_text(active), "2026/12/06 23:00〜23:10\n検知数 30, 距離 18.75 m\n欠測 0%");
    EXPECT_EQ(c.bin_at(QPoint(2, gap.bottom())), -1);  // on the labels
}

// Makes each file twice from the same log, once with the window's buttons and once with
// velkarin-export, and compares the bytes. The tool's arguments must mirror the controls set here:
// a 5-minute bin, days from 18:00, and seven days ending on 12/15, hence 12/09 as the first.
TEST_F(HistoryActogram, TheWindowsFilesAreTheToolsBytesAndTheImageIsTwiceTheChart) {
    velkarin::testing::write_rhythm_log(dir / "activity.csv", local_hour_start(FIRST_DAY, 0), 14,
                                        24 * 60 + 30, [](int day) { return day == 3; });
    open_window();
    view().bin_picker->setCurrentIndex(view().bin_picker->findText("5分"));
    view().day_start_picker->setCurrentIndex(18);
    view().range_picker->setCurrentIndex(view().range_picker->findText("7日"));
    fs::path answer;
    QString asked;
    QString suggested;
    // Stands in for the file dialog, which would wait for a user. It captures by reference, so
    // changing `answer` before a click chooses that click's file, and `asked` and `suggested` show
    // what the window passed.
    window_->choose_save_path = [&](const QString& caption, const QString& file_name) {
        asked = caption;
        suggested = file_name;
        return std::optional<fs::path>(answer);
    };

    view().name_entry->setText("cage-2");
    answer = dir / "window.awd";
    QTest::mouseClick(view().btn_export_awd, Qt::LeftButton);
    EXPECT_EQ(asked, "AWD形式で書き出す");
    EXPECT_EQ(suggested, "cage-2.awd");
    // An assertion and not an expectation, since without the tool's file there is nothing to
    // compare with.
    ASSERT_EQ(run_tool("--format awd --bin 5 --day-start 18 --from 2026-12-09 --to 2026-12-15 "
                       "--name cage-2 activity.csv tool.awd"),
              0);
    const std::string awd = slurp(dir / "window.awd");
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with this header.
    EXPECT_EQ(awd.rfind("cage-2\r\n09-dec-2026\r\n18:00\r\n20\r\n", 0), 0u) << awd.substr(0, 60);
    EXPECT_EQ(awd, slurp(dir / "tool.awd"));

    answer = dir / "window.csv";
    QTest::mouseClick(view().btn_export_csv, Qt::LeftButton);
    EXPECT_EQ(asked, "ビンごとのCSVに書き出す");
    ASSERT_EQ(run_tool("--format csv --bin 5 --day-start 18 --from 2026-12-09 --to 2026-12-15 "
                       "activity.csv tool.csv"),
              0);
    const std::string csv = slurp(dir / "window.csv");
    // The first bin has no activity but was measured, so its `missing` column is 0 as well. The
    // times carry the zone's offset.
    EXPECT_EQ(csv.rfind("start,entries,rotations,distance_m,missing\n"
                        "2026-12-09T18:00:00+09:00,0,0,0,0\n",
                        0),
              0u)
        << csv.substr(0, 120);
    EXPECT_EQ(csv, slurp(dir / "tool.csv"));
    EXPECT_EQ(window_->lbl_export->text(),
              "書き出しました: " + QString::fromStdU16String(answer.u16string()));

    // A name outside printable ASCII is refused before any file is asked for.
    asked.clear();
    view().name_entry->setText("ハムスター");
    QTest::mouseClick(view().btn_export_awd, Qt::LeftButton);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(window_->lbl_export->text(), "名前は半角英数字で入力してください");
    EXPECT_EQ(window_->lbl_export->palette().color(QPalette::WindowText), named_color("red"));

    // The name field still holds the refused name, and saving the image works regardless.
    answer = dir / "chart.png";
    QTest::mouseClick(view().btn_save_image, Qt::LeftButton);
    EXPECT_EQ(asked, "画像として保存");
    const QImage png(QString::fromStdU16String(answer.u16string()));
    ASSERT_FALSE(png.isNull());
    // Twice the chart's size in each direction, on top of the screen's own pixel ratio.
    EXPECT_EQ(png.size(), chart().size() * 2 * chart().devicePixelRatioF());
}

TEST_F(HistoryActogram, ScreenshotsOfFourteenAndNinetyDays) {
    // A rhythm of 24 h 4 min from 18:00 on the day before the first row, to midnight at the
    // end, with a day off now and then, over 90 days to 12/15.
    const CalendarDay first = CalendarDay(sys_days(year{2026} / December / 15) - days(89));
    // write_rhythm_log puts the first bout 22 hours after the start it is given, so starting at
    // 20:00 the evening before gives 18:00. The 91 days cover the 90 rows and that extra evening.
    // Days 8, 31, 54, 77 and 81 are left out, the last two of them within the final 14 rows.
    velkarin::testing::write_rhythm_log(dir / "activity.csv", local_hour_start(first, 0) - hours(4),
                                        91, 24 * 60 + 4,
                                        [](int day) { return day == 81 || day % 23 == 8; });
    // Opens with the default range of 14 days, which the first picture shows.
    open_window();
    const QString fourteen = velkarin::testing::save_screenshot(*window_, "actogram_14_days");
    EXPECT_FALSE(fourteen.isEmpty());
    view().range_picker->setCurrentIndex(view().range_picker->findText("90日"));
    QApplication::processEvents();
    EXPECT_EQ(view().actogram()->rows(), 90);
    const QString ninety = velkarin::testing::save_screenshot(*window_, "actogram_90_days");
    EXPECT_FALSE(ninety.isEmpty());
    // One day a row, hourly bins of metres from 18:00, for 30 days.
    view().double_plot->setChecked(false);
    view().bin_picker->setCurrentIndex(view().bin_picker->findText("60分"));
    view().day_start_picker->setCurrentIndex(18);
    view().range_picker->setCurrentIndex(view().range_picker->findText("30日"));
    view().show_distance->setChecked(true);
    QApplication::processEvents();
    const QString single = velkarin::testing::save_screenshot(*window_, "actogram_single_metres");
    EXPECT_FALSE(single.isEmpty());
}

// A folder in the log's place makes reading fail while the path exists, unlike a log that was
// never written.
TEST_F(HistoryActogram, AnUnreadableLogIsReportedAndNothingDrawn) {
    fs::create_directory(dir / "activity.csv");
    // Capturing starts before the window opens, because the log is read and the error printed
    // inside open_window().
    velkarin::testing::StdoutCapture out;
    open_window();
    const std::string console = out.take();
    EXPECT_NE(console.find("Activity log load error: cannot read"), std::string::npos) << console;
    // The view holds a null actogram after a failed read, so callers have to check the pointer
    // before using it.
    EXPECT_EQ(view().actogram(), nullptr);
    const QImage image = chart().grab().toImage();
    // Looks at every third pixel in both directions, which is enough to find a bar without reading
    // the whole image.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            ASSERT_NE(image.pixelColor(x, y), QColor(ActogramChart::BAR_COLOUR)) << x << " " << y;
}
