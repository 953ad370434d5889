/*
 * Each test puts a history file into a private temporary folder, loads it through a HistoryManager
 * and reads what a real HistoryWindow shows back from its widget tree. Rows, header and empty
 * message are found by object name inside the scroll area, so those names are part of what the
 * tests rely on. The manager has to exist before the window built on it and is dropped after it.
 * Printed errors are captured around the calls that load, because they are part of the expected
 * behaviour. The later tests cover how the window closes, reports to its callback and is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "windows/look/look_and_feel.h"
#include "windows/look/rounded_frame.h"
#include "core/records/history_row_text.h"
#include "windows/history/history_window.h"
#include "tests/gui_test_support.h"

using namespace velkarin;
namespace fs = std::filesystem;

namespace {

// The source folder is compiled in, so the tests find their data whatever the working directory
// is.
const fs::path FIXTURES = fs::path(VELKARIN_SOURCE_DIR) / "tests" / "data" / "history";
const QString ICON = QString(VELKARIN_SOURCE_DIR) + "/resources/icon.ico";

using Row = std::vector<std::string>;

// Turns each frame into the texts of its labels. Only direct children count, and they come in
// child order, so a row compares equal only if its cells were also added in the expected order.
std::vector<Row> row_texts(const QList<RoundedFrame*>& frames) {
    std::vector<Row> rows;
    for (const RoundedFrame* frame : frames) {
        Row row;
        for (const QLabel* label : frame->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            row.push_back(label->text().toStdString());
        rows.push_back(row);
    }
    return rows;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    // The process id and the test name together keep tests that run at the same time in separate
    // folders. The folder is emptied first, since an aborted run may have left files under a
    // process id that is now used again.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("velkarin-history-ui-" + std::to_string(QCoreApplication::applicationPid()) +
                   "-" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = folder_ / "history.json";
    }
    void TearDown() override {
        // The window goes before the manager it was built on. If a test has already let the window
        // destroy itself, the QPointer is null and the delete does nothing.
        delete window_.data();
        manager_.reset();
        fs::remove_all(folder_);
    }

    // copy_file throws if the target exists, so a second fixture in the same test needs path_
    // removed first.
    void use_fixture(const char* name) { fs::copy_file(FIXTURES / name, path_); }

    // Builds the store and the window, capturing what they print.
    std::string open_window() {
        ::testing::internal::CaptureStdout();
        // The manager is built inside the capture as well, so a load error is caught whether the
        // store or the window prints it.
        manager_ = std::make_unique<HistoryManager>(path_);
        window_ = new HistoryWindow(
            nullptr, *manager_, [this] { ++closed_; }, ICON);
        // Delivers the events waiting after construction, so that sizes and positions are settled
        // before a test reads them.
        QApplication::processEvents();
        return ::testing::internal::GetCapturedStdout();
    }

    QWidget* list() const { return window_->scroll_frame->widget(); }
    // The search stops at direct children of the list widget, so a frame nested inside a row is
    // not counted as a row.
    QList<RoundedFrame*> frames(const char* name) const {
        return list()->findChildren<RoundedFrame*>(name, Qt::FindDirectChildrenOnly);
    }
    std::vector<Row> rows() const { return row_texts(frames("history_row")); }
    QLabel* empty_label() const { return list()->findChild<QLabel*>("history_empty"); }

    fs::path folder_;
    fs::path path_;
    std::unique_ptr<HistoryManager> manager_;
    // Becomes null by itself when the window is destroyed, which is how the closing tests see the
    // deletion and how TearDown avoids a double delete.
    QPointer<HistoryWindow> window_;
    int closed_ = 0;
};

}  // namespace

TEST_F(HistoryWindowTest, WindowHasItsTitleSizeAndHeading) {
    use_fixture("three_records.json");
    open_window();
    EXPECT_EQ(window_->windowTitle(), "走行履歴");
    EXPECT_EQ(window_->size(), QSize(450, 500));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->isWindow());
    EXPECT_TRUE(window_->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window_->isModal());
    EXPECT_FALSE(window_->windowIcon().isNull());

    // The heading is searched by its text; the assertion after the loop stops the test before a
    // null pointer is used.
    QLabel* heading = nullptr;
    for (QLabel* label : window_->findChildren<QLabel*>())
        if (label->text() == "走行記録 (日時順)")
            heading = label;
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->font().pixelSize(), 18);
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(window_->scroll_frame->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(HistoryWindowTest, MissingIconFileLeavesTheDefaultIcon) {
    // Built by hand because open_window() passes the real icon. The close callback is left empty
    // here.
    manager_ = std::make_unique<HistoryManager>(path_);
    window_ = new HistoryWindow(nullptr, *manager_, {}, "/nonexistent/icon.ico");
    EXPECT_TRUE(window_->windowIcon().isNull());
}

TEST_F(HistoryWindowTest, EmptyOrMissingFileShowsTheEmptyMessageSilently) {
    // The null entry stands for no file at all. The cast gives both entries the type const char*,
    // without which the list's element type could not be deduced.
    for (const char* fixture : {"empty_array.json", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(fixture ? fixture : "no file");
        if (fixture)
            use_fixture(fixture);
        EXPECT_EQ(open_window(), "");
        ASSERT_NE(empty_label(), nullptr);
        EXPECT_EQ(empty_label()->text(), "履歴はありません");
        EXPECT_TRUE(frames("history_header").isEmpty());
        EXPECT_TRUE(rows().empty());
        // The window must be gone before the next pass, where open_window() replaces the manager
        // it was built on. The file is removed too, so that the second pass really starts without
        // one.
        delete window_.data();
        fs::remove_all(path_);
    }
}

TEST_F(HistoryWindowTest, UnreadableFileReportsAndShowsTheEmptyMessage) {
    use_fixture("broken.json");
    const std::string printed = open_window();
    // rfind with position 0 tests for a prefix; the rest of the message is left open. The text is
    // printed on a mismatch.
    EXPECT_EQ(printed.rfind("History load error: ", 0), 0u) << printed;
    ASSERT_NE(empty_label(), nullptr);
    EXPECT_TRUE(rows().empty());
}

TEST_F(HistoryWindowTest, FailedReloadKeepsTheListAndSaysSoInRed) {
    use_fixture("three_records.json");
    open_window();
    const std::vector<Row> listed = rows();
    // Guards the later comparisons: without three rows here, an emptied list could pass as an
    // unchanged one.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(window_->lbl_load_error->isHidden());

    // Another program holds the file: here, a folder stands where the file was.
    fs::rename(path_, folder_ / "held");
    fs::create_directory(path_);
    ::testing::internal::CaptureStdout();
    window_->refresh_list();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("History load error: ", 0), 0u) << printed;
    // A failed reload must replace neither the rows on screen nor the records in the manager.
    EXPECT_EQ(rows(), listed);
    EXPECT_EQ(manager_->history_list.size(), 3u);
    EXPECT_FALSE(window_->lbl_load_error->isHidden());
    EXPECT_TRUE(window_->lbl_load_error->text().startsWith("履歴を読み込めませんでした: "))
        << window_->lbl_load_error->text().toStdString();
    EXPECT_EQ(window_->lbl_load_error->palette().color(QPalette::WindowText), named_color("red"));

    // The history export writes the records held too, and the next good read clears the text.
    fs::path written;
    // Replaces the path chooser so that no dialog waits for a user. The assignment both remembers
    // the path for the test and returns it.
    window_->choose_save_path = [&](const QString&, const QString&) {
        return std::optional<fs::path>(written = folder_ / "out.csv");
    };
    ::testing::internal::CaptureStdout();
    window_->export_history();
    ::testing::internal::GetCapturedStdout();
    std::ifstream csv(written, std::ios::binary);
    const std::string exported((std::istreambuf_iterator<char>(csv)), {});
    // Four line ends for three records: one line each and one line more.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 4) << exported;

    fs::remove(path_);
    fs::rename(folder_ / "held", path_);
    window_->refresh_list();
    EXPECT_TRUE(window_->lbl_load_error->isHidden());
    EXPECT_EQ(rows(), listed);
}

TEST_F(HistoryWindowTest, RecordsAreListedNewestFirstUnderTheHeader) {
    use_fixture("three_records.json");
    EXPECT_EQ(open_window(), "");
    EXPECT_EQ(empty_label(), nullptr);

    const QList<RoundedFrame*> header = frames("history_header");
    ASSERT_EQ(header.size(), 1);
    EXPECT_EQ(header[0]->fill_color().alpha(), 0);
    const QList<QLabel*> titles = header[0]->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(titles.size(), 3);
    const struct {
        const char* text;
        int width;
        Qt::Alignment alignment;
    } columns[] = {{"日時", 140, Qt::AlignLeft},
                   {"回転数", 80, Qt::AlignRight},
                   {"距離(m)", 80, Qt::AlignRight}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(titles[i]->text(), columns[i].text);
        EXPECT_EQ(titles[i]->width(), columns[i].width);
        // Tested as a bit, because the alignment may also carry a vertical flag.
        EXPECT_TRUE(titles[i]->alignment() & columns[i].alignment);
        EXPECT_EQ(titles[i]->font().pixelSize(), 12);
        EXPECT_TRUE(titles[i]->font().bold());
    }

    const QList<RoundedFrame*> rule = frames("history_rule");
    ASSERT_EQ(rule.size(), 1);
    EXPECT_EQ(rule[0]->height(), 2);
    EXPECT_EQ(rule[0]->fill_color(), QColor("#7F7F7F"));

    // Turns are shown with one decimal and metres with two, and the latest date comes first.
    const std::vector<Row> expected = {{"2024/05/03 21:10", "120.5", "151.42"},
                                       {"2024/05/02 20:00", "3.0", "3.77"},
                                       {"2024/05/01 09:05", "0.5", "0.00"}};
    EXPECT_EQ(rows(), expected);
    for (const RoundedFrame* row : frames("history_row")) {
        EXPECT_EQ(row->fill_color(), QColor("#333333"));
        const QList<QLabel*> cells = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        EXPECT_EQ(cells[0]->width(), 140);
        EXPECT_TRUE(cells[0]->alignment() & Qt::AlignLeft);
        EXPECT_EQ(cells[1]->width(), 80);
        EXPECT_TRUE(cells[1]->alignment() & Qt::AlignRight);
        EXPECT_EQ(cells[2]->width(), 80);
        EXPECT_TRUE(cells[2]->alignment() & Qt::AlignRight);
        // Rows are stacked below the rule, in list order.
        EXPECT_GT(row->y(), rule[0]->y());
    }
    // The frames come in child order, so rising y values show that the order on screen matches the
    // order of the texts compared above.
    const QList<RoundedFrame*> row_frames = frames("history_row");
    EXPECT_LT(row_frames[0]->y(), row_frames[1]->y());
    EXPECT_LT(row_frames[1]->y(), row_frames[2]->y());
}

TEST_F(HistoryWindowTest, MissingKeysShowPlaceholdersAndZeros) {
    use_fixture("missing_keys.json");
    open_window();
    // Each cell falls back on its own: a missing date gives dashes, a missing number gives a
    // formatted zero, and the other cells of that row keep their values.
    const std::vector<Row> expected = {{"---", "2.5", "3.14"},
                                       {"2024/05/01 09:05", "0.0", "1.50"},
                                       {"2024/05/01 09:06", "1.2", "0.00"},
                                       {"---", "0.0", "0.00"}};
    EXPECT_EQ(rows(), expected);
}

TEST_F(HistoryWindowTest, EntriesOfTheWrongShapeShowDashesInsteadOfBreakingTheList) {
    use_fixture("odd_entries.json");
    open_window();
    // An entry of the wrong type still takes up a row of three cells, and its bad values become
    // dashes, not the zeros used for missing keys. In the last row a tie such as 0.25 gives 0.2
    // and 0.125 gives 0.12, where rounding half up would give 0.3 and 0.13.
    const std::vector<Row> expected = {
        {"---", "---", "---"},                // 42
        {"---", "---", "---"},                // "text"
        {"---", "---", "---"},                // null
        {"---", "---", "---"},                // [1, 2]
        {"---", "---", "---"},                // number date, text turns, null metres
        {"2024/05/01 09:05", "---", "2.67"},  // true turns; 2.675 lies below the tie
        {"2024/05/01 09:07", "0.2", "0.12"},  // exact ties round to even
    };
    EXPECT_EQ(rows(), expected);
}

TEST_F(HistoryWindowTest, ListIsAFreshLoadAndStaysAsBuilt) {
    manager_ = std::make_unique<HistoryManager>(path_);
    ASSERT_TRUE(manager_->get_all().empty());
    fs::copy_file(FIXTURES / "three_records.json", path_);  // written after the store loaded
    window_ = new HistoryWindow(nullptr, *manager_, {}, ICON);
    // The manager was empty when the file appeared, so three rows can only come from a load made
    // while the window was built.
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(manager_->get_all().size(), 3u);

    ::testing::internal::CaptureStdout();
    manager_->add_record(1.0, 1.25);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(manager_->get_all().size(), 4u);
    // The manager now holds four records but the window still shows three, as it does not follow
    // later additions by itself.
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(HistoryWindowTest, CloseWindowCallsTheCallbackThenDestroysTheWindow) {
    use_fixture("three_records.json");
    manager_ = std::make_unique<HistoryManager>(path_);
    bool alive_during_callback = false;
    window_ = new HistoryWindow(
        nullptr, *manager_,
        [&] {
            ++closed_;
            // Reads window_ when the callback runs, not when it is created, since the pointer is
            // assigned only after the constructor returns.
            alive_during_callback = !window_.isNull() && window_->isVisible();
        },
        ICON);
    window_->close_window();
    EXPECT_EQ(closed_, 1);
    EXPECT_TRUE(alive_during_callback);
    // A deferred delete waits for an event loop, which this test does not run, so it is delivered
    // explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
}

TEST_F(HistoryWindowTest, CloseButtonClosesTheWindowOnce) {
    use_fixture("three_records.json");
    open_window();
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(closed_, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    // Counted again after the destruction, so a second call from the destructor would show.
    EXPECT_EQ(closed_, 1);
}

TEST_F(HistoryWindowTest, Screenshot) {
    use_fixture("three_records.json");
    open_window();
    const QString path = velkarin::testing::save_screenshot(*window_, "history_window");
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    // The image is measured in device pixels: at a ratio of 2 the 450 by 500 window gives 900 by
    // 1000.
    EXPECT_EQ(image.size(), QSize(450, 500) * window_->devicePixelRatio());
}
