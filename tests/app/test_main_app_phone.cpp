// The phone page run by the main window: its token in the credential store, the settings that
// start, move and stop it, and the window's figures, history and activity as the page serves
// them. Every request goes to 127.0.0.1.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <nlohmann/json.hpp>
#include <string>

#include "core/common/local_time.h"
#include "core/web/phone_server.h"
#include "core/web/web_token.h"
#include "main_app_fixture.h"
#include "tests/support/loopback_port.h"
#include "tests/web/http_client.h"
#include "windows/look/switch_button.h"

using namespace velkarin;
using velkarin::testing::FakeCaptureWorker;
using velkarin::testing::free_loopback_port;
using velkarin::testing::http_request;
using velkarin::testing::HttpAnswer;
using velkarin::testing::MainAppFixture;
using velkarin::testing::StdoutCapture;

namespace {

// A token as the page makes them, known to the test.
const std::string KNOWN_TOKEN(WEB_TOKEN_LENGTH, 'k');

// Runs the window with fake cameras and a real page server on a loopback port. A test fills the
// token store, writes the settings, builds the window, then talks HTTP to it. The store and the
// settings have to be in place before start_app(), since the page is started while the window is
// being built.
class PhonePage : public MainAppFixture {
protected:
    // The base set-up runs first, so that nothing it assigns can replace the port or the worker
    // factory chosen here.
    void SetUp() override {
        MainAppFixture::SetUp();
        port = free_loopback_port();
        // Replaces the window's camera with a fake that the test feeds by hand. The factory runs
        // later, when a measurement starts, so tests check workers.size() before they use
        // workers[0].
        make_worker = [this](const CaptureSource& source, const std::string& transport) {
            auto worker = std::make_unique<FakeCaptureWorker>(source, transport);
            // Maps a time on the window's hand-moved clock to the steady clock by keeping its
            // distance from now: with now at 1000, a time of 1000.5 becomes the current steady
            // time plus 0.5 s. Both clocks are read at each call, so a later change of now is
            // followed.
            worker->to_steady = [this](double time) {
                const auto steady = std::chrono::steady_clock::now().time_since_epoch();
                return time - now + std::chrono::duration<double>(steady).count();
            };
            // The raw pointer is noted before the return hands ownership to the window. It is
            // valid for as long as the window keeps that worker.
            workers.push_back(worker.get());
            return worker;
        };
    }
    // Writes the settings for a page on the loopback address at the fixture's port. Keys in `more`
    // are added or replace the defaults of the same name, as the test with another web_address
    // does.
    void write_page_config(nlohmann::json more = nlohmann::json::object()) {
        nlohmann::json settings{{"connection_mode", "custom"},
                                {"custom_url", "fake-camera"},
                                {"web_enabled", true},
                                {"web_address", "127.0.0.1"},
                                {"web_port", port}};
        settings.update(more);
        write_config(settings);
    }
    // Builds the window and returns what it printed meanwhile.
    std::string start_app() {
        // The capture has to exist before the window does: the page's start line is printed during
        // construction.
        StdoutCapture out;
        make_app().show();
        return out.take();
    }
    HttpAnswer get(const std::string& target, const std::string& token) {
        return http_request(port, "GET", target, {"Authorization: Bearer " + token});
    }
    // Uses whatever token the store holds at the moment, so it also fits a token that the program
    // made itself. A wrong status fails the test without ending it, and a body that is not JSON
    // gives a discarded value instead of an exception.
    nlohmann::json get_json(const std::string& target) {
        const HttpAnswer answer = get(target, desktop.token_store.entry.value_or(""));
        EXPECT_EQ(answer.status, 200) << target;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }
    std::uint16_t port = 0;
    std::vector<FakeCaptureWorker*> workers;  // owned by the window
};

TEST_F(PhonePage, ServesTheWindowsFiguresAndHistoryBehindTheStoredToken) {
    desktop.token_store.entry = KNOWN_TOKEN;
    // The camera's password and the page's token lie in two separate stores, and both values are
    // searched for in the page's answers below.
    store.entry = "camera-s3cret";  // the camera's password
    write_page_config();
    const std::string printed = start_app();
    EXPECT_NE(printed.find("スマホ表示: http://127.0.0.1:" + std::to_string(port) +
                           "/ (トークン付きのURLは設定画面に表示)\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find(KNOWN_TOKEN), std::string::npos);

    EXPECT_EQ(get("/api/now", "wrong").status, 403);
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_EQ(workers.size(), 1u);
    // Each entry is worth half a turn here: 3 entries must show as 1.5 turns on the page and in
    // the window alike.
    deliver_entries(*workers[0], 3);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 3; }, 3000));
    nlohmann::json now_json = get_json("/api/now");
    EXPECT_EQ(now_json["state"], "measuring");
    EXPECT_EQ(now_json["turns"], 1.5);
    EXPECT_EQ(app->lbl_rotations->text().toStdString(), "1.5 回");

    // The record of the stop reaches the page with the stop.
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    // Asked for right after the click with no wait in between, so the record must already be there
    // when the click's handler returns.
    const nlohmann::json history = get_json("/api/history");
    ASSERT_EQ(history["records"].size(), 1u) << history.dump();
    EXPECT_EQ(history["records"][0]["rotations"], 1.5);
    EXPECT_EQ(get_json("/api/now")["state"], "stopped");
    // Nothing the page serves holds the camera's address or password, or the token.
    for (const char* target : {"/", "/app.js", "/api/now", "/api/history", "/api/activity"}) {
        const HttpAnswer answer = get(target, KNOWN_TOKEN);
        EXPECT_EQ(answer.status, 200) << target;
        EXPECT_EQ(answer.raw.find("fake-camera"), std::string::npos) << target;
        EXPECT_EQ(answer.raw.find("camera-s3cret"), std::string::npos) << target;
        EXPECT_EQ(answer.raw.find(KNOWN_TOKEN), std::string::npos) << target;
    }
}

TEST_F(PhonePage, TheTokenIsMadeOnceAndKeptOrLastsForTheRunWhenTheStoreIsAway) {
    // `kept` says whether the store ends up holding the token shown in the link, `same_as_stored`
    // whether that token is the known one. A damaged entry is therefore replaced, and the
    // replacement is stored.
    const struct {
        const char* name;
        std::optional<std::string> stored;
        bool reachable;
        bool kept;
        bool same_as_stored;
    } cases[] = {
        {"none stored", std::nullopt, true, true, false},
        {"a valid one stored", KNOWN_TOKEN, true, true, true},
        {"a damaged one stored", std::string("short"), true, true, false},
        {"the store away", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window is built, because the token is settled at its start. Every case
        // uses the same port, so the window of the case before must have let go of it.
        desktop.token_store.entry = c.stored;
        desktop.token_store.reachable = c.reachable;
        write_page_config();
        start_app();
        app->open_settings();
        PhoneTab& tab = *app->settings_dialog->tab_phone;
        const std::string link = tab.link_text();
        // The token is everything after the three characters of "?t=", so it has to be the last
        // thing in the link.
        const std::string token = link.substr(link.find("?t=") + 3);
        EXPECT_EQ(token.size(), WEB_TOKEN_LENGTH);
        EXPECT_EQ(token == KNOWN_TOKEN, c.same_as_stored);
        // With the store away the entry stays empty, and an empty optional never equals a string,
        // which gives the false that `kept` expects.
        EXPECT_EQ(c.kept, desktop.token_store.entry == token);
        EXPECT_EQ(tab.lbl_note->isHidden(), c.kept);
        if (!c.kept) {
            EXPECT_EQ(tab.lbl_note->text(), "URLを保存できません: 再起動するとURLが変わります");
        }
        // A token that could not be saved still opens the page for this run.
        EXPECT_EQ(get("/api/now", token).status, 200);
        app->settings_dialog->hide_window();
    }
}

TEST_F(PhonePage, ANewUrlFromTheSettingsWindowStopsTheOldLinkAtOnce) {
    desktop.token_store.entry = KNOWN_TOKEN;
    write_page_config();
    start_app();
    // Opening the link trades the token in the address for a cookie: the answer is a redirect, and
    // the cookie alone is enough from then on.
    const HttpAnswer first = http_request(port, "GET", "/?t=" + KNOWN_TOKEN);
    ASSERT_EQ(first.status, 303);
    const std::string set_cookie = first.header("set-cookie").value_or("");
    // A request sends back just the name=value pair, so the attributes after the first semicolon
    // are cut off. Without a semicolon the whole text is kept.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    EXPECT_EQ(http_request(port, "GET", "/api/now", {"Cookie: " + cookie}).status, 200);

    app->open_settings();
    // The renewal takes effect on this click, with no save: the new token is in the store and the
    // server already refuses the old one.
    QTest::mouseClick(app->settings_dialog->tab_phone->btn_renew, Qt::LeftButton);
    ASSERT_TRUE(desktop.token_store.entry.has_value());
    const std::string renewed = *desktop.token_store.entry;
    EXPECT_NE(renewed, KNOWN_TOKEN);
    // The cookie came from the old token and must end with it, or a browser that had opened the
    // old link would stay let in.
    EXPECT_EQ(http_request(port, "GET", "/api/now", {"Cookie: " + cookie}).status, 403);
    EXPECT_EQ(get("/api/now", KNOWN_TOKEN).status, 403);
    EXPECT_EQ(get("/api/now", renewed).status, 200);
    EXPECT_NE(app->settings_dialog->tab_phone->link_text().find(renewed), std::string::npos);
}

TEST_F(PhonePage, APortInUseIsShownInRedAndCountingGoesOn) {
    // Another program listens on the port.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is taken before the window is built, so that the page's own attempt to listen on it
    // fails.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    write_page_config();
    const std::string printed = start_app();
    // The same sentence is expected twice: as a line on the console and as the note on the
    // settings tab.
    const std::string line =
        "スマホ表示を開始できません: ポート " + std::to_string(port) + " は使用中です";
    EXPECT_NE(printed.find(line + "\n"), std::string::npos) << printed;

    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_EQ(workers.size(), 1u);
    deliver_entries(*workers[0], 2);
    EXPECT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 2; }, 3000));

    app->open_settings();
    PhoneTab& tab = *app->settings_dialog->tab_phone;
    // A widget on a tab page that is not the current one is not visible in Qt, so the tab is
    // brought forward before isVisible() is asked.
    app->settings_dialog->tabview->setCurrentWidget(&tab);
    EXPECT_TRUE(tab.lbl_note->isVisible());
    EXPECT_EQ(tab.lbl_note->text().toStdString(), line);

    // Once the port is free, a save that moves nothing still tries again.
    close(holder);
    StdoutCapture out;
    QTest::mouseClick(app->settings_dialog->btn_save, Qt::LeftButton);
    EXPECT_NE(out.take().find("スマホ表示: http://127.0.0.1:"), std::string::npos);
    // This test puts no token in the store, so the request relies on the one the program left
    // there.
    EXPECT_EQ(get("/api/now", *desktop.token_store.entry).status, 200);
}

TEST_F(PhonePage, TheSaveMovesOrStopsTheServerAndAGoneAddressFallsBackToAll) {
    desktop.token_store.entry = KNOWN_TOKEN;
    // This address belongs to a block reserved for documentation, so no computer is expected to
    // have it.
    write_page_config({{"web_address", "192.0.2.77"}});
    const std::string printed = start_app();
    EXPECT_NE(
        printed.find("スマホ表示: 保存されたアドレス 192.0.2.77 がこのコンピューターにないため、"
                     "すべてのアドレスで公開します\n"),
        std::string::npos)
        << printed;
    // Every address: the loopback one among them.
    EXPECT_EQ(get("/api/now", KNOWN_TOKEN).status, 200);

    app->open_settings();
    PhoneTab& tab = *app->settings_dialog->tab_phone;
    // Picked while the server still holds the old port, so the two differ.
    const std::uint16_t moved = free_loopback_port();
    tab.entry_port->setText(QString::number(moved));
    tab.combo_address->setCurrentIndex(tab.combo_address->count() - 1);  // 127.0.0.1 only
    QTest::mouseClick(app->settings_dialog->btn_save, Qt::LeftButton);
    // No answer at all is expected here, unlike a 403, which would mean that a server still
    // listens on the old port.
    EXPECT_FALSE(get("/api/now", KNOWN_TOKEN).answered);
    EXPECT_EQ(
        http_request(moved, "GET", "/api/now", {"Authorization: Bearer " + KNOWN_TOKEN}).status,
        200);

    app->open_settings();
    // `tab` was taken at the first opening, so the dialog and its tabs must outlive being closed
    // and opened again.
    QTest::mouseClick(tab.sw_web, Qt::LeftButton);
    QTest::mouseClick(app->settings_dialog->btn_save, Qt::LeftButton);
    EXPECT_FALSE(
        http_request(moved, "GET", "/api/now", {"Authorization: Bearer " + KNOWN_TOKEN}).answered);
}

TEST_F(PhonePage, TonightsMinutesReachThePageAsTheyClose) {
    desktop.token_store.entry = KNOWN_TOKEN;
    write_page_config();
    StdoutCapture out;
    make_app(false, wall_minutes()).show();
    out.take();
    QTest::mouseClick(app->btn_start, Qt::LeftButton);
    ASSERT_EQ(workers.size(), 1u);
    deliver_entries(*workers[0], 4);
    ASSERT_TRUE(wait_for([&] { return app->wheel().counting().sensor_count == 4; }, 3000));
    // The minute ends: its line reaches the log and the page.
    now += 61.0;
    // Called by hand because the clock was moved by hand. A jump of 61 s crosses a minute boundary
    // wherever in the minute the entries fell.
    app->wheel().automation_step();
    QTest::qWait(1200);
    const std::vector<ActivityLine> lines = activity_lines();
    ASSERT_FALSE(lines.empty());
    char night[16];
    // A night runs from noon to noon under the date it began on: 02:00 on the 16th less 12 hours
    // is 14:00 on the 15th, and 21:30 on the 15th also stays on the 15th.
    const auto day = local_date(wall() - std::chrono::hours(12));
    std::snprintf(night, sizeof night, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    const nlohmann::json activity = get_json(std::string("/api/activity?night=") + night);
    // The bins are summed, so the check does not depend on which of them the four entries fell
    // into.
    double served = 0.0;
    for (const auto& bin : activity["bins"])
        served += bin.get<double>();
    EXPECT_NEAR(served, 4 * velkarin::testing::METRES_PER_ENTRY, 1e-6) << activity.dump();
}

}  // namespace
