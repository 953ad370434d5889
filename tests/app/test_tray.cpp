// The main window's tray icon under a real X server, in-process: with a tray host (trayer,
// started by with_tray_host.sh) the icon shows in the host's panel, its tooltip follows the
// measurement and its menu drives the window; closing the window with keep_in_tray hides it
// while the measurement goes on. Without a tray host there is no icon and closing ends the
// program. The cases of each kind are picked by a GoogleTest filter.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "main_app_fixture.h"
#include "tests/support/fake_capture_worker.h"
#include "windows/main/tray_icon.h"

using namespace velkarin;
using velkarin::testing::MainAppFixture;
using velkarin::testing::ModalBoxWatcher;
using velkarin::testing::ObservedApp;

namespace {

// The exit status with which a test ends an event loop that nothing else ended.
constexpr int LOOP_LEFT_RUNNING = 7;

// The window on fake capture workers that the test feeds. As in the program, the application
// quits only through the window (main() turns off quitting on the last window closed).
class TrayFixture : public MainAppFixture {
protected:
    void SetUp() override {
        MainAppFixture::SetUp();
        QApplication::setQuitOnLastWindowClosed(false);
        make_worker = workers.factory();
    }
    void TearDown() override {
        MainAppFixture::TearDown();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // Builds and shows the window on the fake camera, with `keep_in_tray` as set.
    ObservedApp& open_window(bool keep_in_tray) {
        write_config({{"connection_mode", "custom"},
                      {"custom_url", "fake-camera"},
                      {"keep_in_tray", keep_in_tray}});
        ObservedApp& window = make_app();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return window;
    }

    // Hands the newest worker a clear frame, the warm-up and `entries` marker entries.
    void deliver_entries(int entries) {
        MainAppFixture::deliver_entries(workers.current(), entries);
    }

    // Runs the application's event loop with `act` posted into it; the loop ends on its own or,
    // 1.5 s later, with LOOP_LEFT_RUNNING. Returns the loop's status.
    static int run_loop(const std::function<void()>& act) {
        QTimer::singleShot(0, act);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout,
                         [] { QCoreApplication::exit(LOOP_LEFT_RUNNING); });
        guard.start(1500);
        return QApplication::exec();
    }

    velkarin::testing::FakeWorkers workers;
};

class WithTrayHost : public TrayFixture {
protected:
    TrayIcon& tray() {
        TrayIcon* tray = app->tray();
        if (tray == nullptr)
            throw std::logic_error("the window has no tray icon");
        return *tray;
    }

    // trayer's panel, as the wrapper starts it: the top right, a tenth of the screen wide and
    // 32 pixels high.
    static QRect panel() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return {screen.right() + 1 - screen.width() / 10, 0, screen.width() / 10, 32};
    }

    // The icon's own widget, found where the icon lies on the screen once the tray host has
    // taken it into its panel and it is drawn there; throws when that takes over 5 s.
    QWidget& icon_widget() {
        QWidget* widget = nullptr;
        const bool docked = wait_for(
            [&] {
                const QRect where = tray().system_icon().geometry();
                widget = panel().contains(where) ? QApplication::widgetAt(where.center()) : nullptr;
                return widget != nullptr && widget->windowHandle() != nullptr &&
                       widget->windowHandle()->isExposed();
            },
            5000);
        if (!docked) {
            const QRect where = tray().system_icon().geometry();
            throw std::runtime_error("the icon is not in the tray's panel; it lies at " +
                                     std::to_string(where.x()) + "," + std::to_string(where.y()) +
                                     " " + std::to_string(where.width()) + "x" +
                                     std::to_string(where.height()));
        }
        return *widget;
    }

    // Opens the icon's menu with the right button, as a user does, and clicks `action` in it.
    void choose(QAction* action) {
        QTest::mouseClick(&icon_widget(), Qt::RightButton);
        QMenu& menu = tray().menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu)) << "the menu did not open";
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
        EXPECT_FALSE(menu.isVisible());
    }
};

class WithoutTrayHost : public TrayFixture {};

// The whole screen, saved as "<name>.png" in $VELKARIN_SHOTS_DIR when set (to look at it), else
// in `fallback`; returns the picture.
QImage screenshot(const QString& name, const std::filesystem::path& fallback) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QString folder = qEnvironmentVariable("VELKARIN_SHOTS_DIR");
    if (folder.isEmpty())
        folder = QString::fromStdString(fallback.string());
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(name + ".png");
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    std::cout << "screenshot: " << path.toStdString() << "\n";
    return shot;
}

// How many of the opaque pixels of `icon`, drawn centred in the rectangle of `shown` (as a
// tray icon is), `shown` repeats within a small tolerance of each channel, as a share of them.
double share_of_icon_shown(const QIcon& icon, const QImage& shown) {
    QImage drawn(shown.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        icon.paint(&painter, drawn.rect());
    }
    const QImage screen = shown.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int matching = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor want = drawn.pixelColor(x, y);
            if (want.alpha() < 255)
                continue;
            ++opaque;
            const QColor got = screen.pixelColor(x, y);
            if (std::abs(want.red() - got.red()) <= 24 &&
                std::abs(want.green() - got.green()) <= 24 &&
                std::abs(want.blue() - got.blue()) <= 24)
                ++matching;
        }
    }
    return opaque == 0 ? 0.0 : static_cast<double>(matching) / opaque;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// With trayer in the X server.

TEST_F(WithTrayHost, TheIconShowsInTheTrayHostsPanel) {
    open_window(false);
    ASSERT_NE(app->tray(), nullptr);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    QSystemTrayIcon& icon = tray().system_icon();
    EXPECT_TRUE(icon.isVisible());
    EXPECT_EQ(icon.contextMenu(), &tray().menu());
    icon_widget();  // fails the test unless the tray host takes the icon into its panel
    ASSERT_GE(icon.geometry().width(), 16);
    QTest::qWait(300);  // the host has drawn its panel
    const QImage shot = screenshot("tray_panel", dir);
    EXPECT_GT(share_of_icon_shown(app->windowIcon(), shot.copy(icon.geometry())), 0.9);
}

TEST_F(WithTrayHost, TheTooltipAndTheMenuFollowTheMeasurement) {
    open_window(false);
    QSystemTrayIcon& icon = tray().system_icon();
    const auto expected_tooltip = [&](const char* totals) {
        return "Velkarin - " + app->lbl_status->text() + "\n" + QString::fromUtf8(totals);
    };
    EXPECT_EQ(icon.toolTip(), expected_tooltip("回転数 0.0 回 / 走行距離 0.00 m"));
    EXPECT_EQ(tray().measure_action()->text(), "測定開始");

    choose(tray().measure_action());
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(tray().measure_action()->text(), "測定停止");
    EXPECT_EQ(app->btn_start->text(), "測定停止");
    deliver_entries(3);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 3; }, 3000))
        << app->wheel().counting().sensor_count;
    EXPECT_TRUE(app->lbl_status->text().startsWith("状態: 測定中"))
        << app->lbl_status->text().toStdString();
    EXPECT_EQ(icon.toolTip(), expected_tooltip("回転数 1.5 回 / 走行距離 1.88 m"));
    EXPECT_EQ(app->lbl_rotations->text(), "1.5 回");
    EXPECT_EQ(app->lbl_distance->text(), "1.88 m");

    choose(tray().measure_action());
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_EQ(tray().measure_action()->text(), "測定開始");
    EXPECT_EQ(app->btn_start->text(), "測定開始");
    EXPECT_EQ(app->lbl_status->text(), "状態: 停止 (待機中)");
    EXPECT_EQ(icon.toolTip(), expected_tooltip("回転数 1.5 回 / 走行距離 1.88 m"));
    ASSERT_EQ(history_records().size(), 1u);

    // A start from the window's button shows on the menu too.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_EQ(tray().measure_action()->text(), "測定停止");
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    EXPECT_EQ(tray().measure_action()->text(), "測定開始");
}

TEST_F(WithTrayHost, TheMenuOpensTheHistoryAndBringsTheWindowBack) {
    open_window(false);
    choose(tray().history_action());
    ASSERT_NE(app->history_window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app->history_window));
    app->history_window->close();
    ASSERT_TRUE(wait_for([&] { return app->history_window == nullptr; }, 2000));

    const struct {
        const char* name;
        std::function<void()> send_away;
    } cases[] = {
        {"hidden", [&] { app->hide(); }},
        {"minimised", [&] { app->showMinimized(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send_away();
        QApplication::processEvents();
        choose(tray().show_action());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        EXPECT_TRUE(app->isVisible());
        EXPECT_FALSE(app->isMinimized());
    }

    // A click on the icon itself brings the window back as well.
    app->hide();
    QTest::mouseClick(&icon_widget(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
}

TEST_F(WithTrayHost, QuitEndsTheLoopWithZeroAndSavesTheRunningMeasurement) {
    open_window(true);  // the tray's quit ends the program whether or not the window stays
    ModalBoxWatcher boxes;
    choose(tray().measure_action());
    deliver_entries(2);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 2; }, 3000));
    EXPECT_TRUE(history_records().empty());
    EXPECT_EQ(run_loop([&] { choose(tray().quit_action()); }), 0);
    const std::vector<nlohmann::json> records = history_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0]["rotations"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(records[0]["distance"].get<double>(), 1.26);
    EXPECT_FALSE(app->wheel().measuring());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WithTrayHost, ClosingWithKeepInTrayHidesTheWindowAndTheMeasurementGoesOn) {
    open_window(true);
    choose(tray().measure_action());
    deliver_entries(1);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 1; }, 3000));

    std::size_t counted_at_close = 0;
    EXPECT_EQ(run_loop([&] {
                  counted_at_close = app->counted.size();
                  app->close();
                  deliver_entries(2);  // the camera goes on while the window is away
              }),
              LOOP_LEFT_RUNNING);
    EXPECT_FALSE(app->isVisible());
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_GT(app->counted.size(), counted_at_close);
    EXPECT_EQ(app->wheel().counting().sensor_count, 3);
    EXPECT_TRUE(history_records().empty());
    EXPECT_EQ(tray().system_icon().toolTip().section('\n', 1), "回転数 1.5 回 / 走行距離 1.88 m");

    choose(tray().show_action());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    EXPECT_TRUE(app->wheel().measuring());
    EXPECT_EQ(app->lbl_rotations->text(), "1.5 回");
}

TEST_F(WithTrayHost, ClosingWithoutKeepInTrayEndsTheLoopWithZero) {
    open_window(false);
    choose(tray().measure_action());
    deliver_entries(1);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 1; }, 3000));
    EXPECT_EQ(run_loop([&] { app->close(); }), 0);
    EXPECT_FALSE(app->wheel().measuring());
    ASSERT_EQ(history_records().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Without a tray host in the X server.

TEST_F(WithoutTrayHost, NoIconAndClosingWithKeepInTrayEndsTheLoopWithZero) {
    open_window(true);
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(app->tray(), nullptr);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    deliver_entries(1);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 1; }, 3000));
    EXPECT_EQ(run_loop([&] { app->close(); }), 0);
    EXPECT_FALSE(app->wheel().measuring());
    ASSERT_EQ(history_records().size(), 1u);
}
