// The phone page in a real browser: Debian's Chromium, headless at a phone's size, driven by
// puppeteer-core (tests/browser), while the window measures a stream from the RTSP test
// server. Everything goes to 127.0.0.1.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest/QTest>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/records/history_manager.h"
#include "core/web/web_token.h"
#include "main_app_fixture.h"
#include "tests/gui_test_support.h"
#include "tests/support/loopback_port.h"
#include "tests/support/rtsp_server_process.h"

using namespace velkarin;
using velkarin::testing::MainAppFixture;
using velkarin::testing::RtspServerProcess;
using velkarin::testing::serve_video;

namespace {

long long epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The number at the start of a figure's text ("1.5 回" and "1,234.5" give 1.5 and 1234.5);
// none for a text without one (the page's "-" before its first answer).
std::optional<double> leading_number(std::string text) {
    std::erase(text, ',');
    try {
        return std::stod(text);
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

class PhoneBrowser : public MainAppFixture {
protected:
    // A fortnight of records, one a night, and tonight's minutes so far (some metres every
    // minute of the last three hours), for the page's charts and list.
    void write_past_nights() {
        using namespace std::chrono;
        const auto now = system_clock::now();
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        for (int day = 1; day <= 14; ++day)
            records.push_back(make_record(format_record_time(now - hours(24 * day)),
                                          300.0 + 40.0 * (day % 5), 380.0 + 50.0 * (day % 5)));
        put(files().history_file, records.dump());
        std::vector<std::string> lines;
        const auto last = floor<minutes>(now);
        for (int m = 180; m >= 1; --m) {
            const double metres = 2.0 + 2.0 * ((m / 10) % 4);
            lines.push_back(
                activity_line_text({last - minutes(m), 4, metres / 1.2566, metres, 0.0}));
        }
        std::size_t written = 0;
        std::string error;
        ASSERT_TRUE(append_activity_lines(files().activity_file, lines, written, error)) << error;
    }
};

TEST_F(PhoneBrowser, ThePageFollowsTheWindowsTurnsAndTheCookieReplacesTheToken) {
    // A wheel that turns a quarter of a turn a second for half a minute: an entry every 2 s.
    const auto video =
        wheel_video("turning", "--size 320x240 --fps 30 --markers 2 --profile stop:3,hold:30:0.25");
    RtspServerProcess camera(serve_video(video.string()));
    const std::uint16_t port = velkarin::testing::free_loopback_port();
    const std::string token(WEB_TOKEN_LENGTH, 'p');
    desktop.token_store.entry = token;
    write_past_nights();
    write_config({{"connection_mode", "custom"},
                  {"custom_url", camera.url()},
                  {"web_enabled", true},
                  {"web_address", "127.0.0.1"},
                  {"web_port", port}});
    make_app(true).show();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);

    // The window's turns as they change, with the time each was shown.
    std::vector<std::pair<long long, double>> window_turns{{epoch_ms(), 0.0}};
    QObject::connect(app.get(), &MainApp::frame_shown, [&] {
        const double turns = leading_number(app->lbl_rotations->text().toStdString()).value();
        if (turns != window_turns.back().second)
            window_turns.emplace_back(epoch_ms(), turns);
    });

    const QString shot = velkarin::testing::shots_dir() + "/phone.png";
    QProcess browser;
    browser.setWorkingDirectory(VELKARIN_SOURCE_DIR "/tests/browser");
    browser.start("node", {"phone_page.mjs",
                           QString::fromStdString("http://127.0.0.1:" + std::to_string(port) +
                                                  "/?t=" + token),
                           "16", shot});
    ASSERT_TRUE(wait_for([&] { return browser.state() == QProcess::NotRunning; }, 90000));
    const std::string errors = browser.readAllStandardError().toStdString();
    ASSERT_EQ(browser.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find(token), std::string::npos);

    std::vector<nlohmann::json> figures;
    nlohmann::json opened;
    for (const QByteArray& line : browser.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_EQ(line.toStdString().find(token), std::string::npos);
        const auto event = nlohmann::json::parse(line.toStdString());
        if (event["event"] == "opened")
            opened = event;
        if (event["event"] == "figures")
            figures.push_back(event);
    }
    // The cookie took the token's place: the address shows none, and scripts cannot read it.
    ASSERT_FALSE(opened.is_null());
    EXPECT_EQ(opened["url"], "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(opened["token_in_url"], false);
    EXPECT_EQ(opened["cookie"]["httpOnly"], true);
    EXPECT_EQ(opened["cookie"]["sameSite"], "Lax");
    EXPECT_EQ(opened["script_sees_cookie"], false);

    // Each figure the page shows (once it had 6 s to load and refresh) is one the window
    // showed within the 6 s before; and the wheel was seen turning.
    ASSERT_GT(figures.size(), 20u);
    const long long first = figures.front()["ms"].get<long long>();
    double most = 0.0;
    for (const nlohmann::json& f : figures) {
        const long long at = f["ms"].get<long long>();
        if (at - first < 6000)
            continue;
        const std::optional<double> page = leading_number(f["turns"].get<std::string>());
        ASSERT_TRUE(page.has_value()) << f.dump();
        const double shown = *page;
        most = std::max(most, shown);
        bool seen = false;
        for (std::size_t i = 0; i < window_turns.size(); ++i) {
            const long long from = window_turns[i].first;
            const long long until =
                i + 1 < window_turns.size() ? window_turns[i + 1].first : epoch_ms();
            seen = seen || (window_turns[i].second == shown && until >= at - 6000 && from <= at);
        }
        EXPECT_TRUE(seen) << "the page showed " << shown << " at " << at - first << " ms";
    }
    EXPECT_GE(most, 1.0);
    EXPECT_TRUE(QImage(shot).size() == QSize(390, 844)) << shot.toStdString();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
}

}  // namespace
