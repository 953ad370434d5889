/*
 * Runs FreedesktopNotifier against a real dunst on a private bus and a virtual X server, and
 * against a bus without the service or no bus. What was delivered is read back through dunstctl,
 * and what could not be delivered is judged by the lines in the console log. start_dunst() has to
 * come before any dunstctl call, because it also prepares the environment that dunstctl runs in.
 * Notifications and their replies travel asynchronously, so the tests wait for a count or a line
 * and then call settle() before they check that nothing more came.
 */
#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/desktop_notifier.h"
#include "tests/platform/desktop_session.h"

using namespace velkarin;
using velkarin::testing::ChildProcess;

namespace {

class DesktopNotifierTest : public velkarin::testing::DesktopSessionTest {
protected:
    // Ends the programs in the reverse order of their needs: dunst uses the X server and the bus,
    // and the base class ends the bus.
    void TearDown() override {
        dunst_.reset();
        x_server_.reset();
        DesktopSessionTest::TearDown();
    }

    // dunst on an X server of its own, serving the bus, with no configuration of the user's.
    // Equal notifications are kept apart, so that one shown twice counts twice.
    void start_dunst() {
        std::filesystem::create_directories(dir / "config" / "dunst");
        put(dir / "config" / "dunst" / "dunstrc", "[global]\n    stack_duplicates = false\n");
        // With -displayfd Xvfb picks a free display itself and writes its number once it is ready.
        // Test programs running side by side therefore do not clash, and the line read below also
        // means that the server can be used.
        x_server_ = std::make_unique<ChildProcess>(
            "Xvfb", QStringList{"-displayfd", "1", "-nolisten", "tcp"});
        QProcess& x = x_server_->process();
        ASSERT_TRUE(QTest::qWaitFor([&] { return x.canReadLine(); }, 10000));
        QProcessEnvironment environment = bus_->session_environment();
        // The number comes with a line end: "99\n" becomes ":99".
        environment.insert("DISPLAY", ":" + QString::fromUtf8(x.readLine()).trimmed());
        environment.insert("HOME", QString::fromStdString(dir.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
        // Keeps dunst on the X server started here when the tests run inside a Wayland session.
        environment.remove("WAYLAND_DISPLAY");
        dunst_environment_ = environment;
        dunst_ = std::make_unique<ChildProcess>("dunst", QStringList{}, environment);
        // A running process does not yet own its name on the bus. Without this wait a test's first
        // notification could still find no service.
        const QDBusConnection probe = bus_->connect("probe");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return probe.interface()->isServiceRegistered("org.freedesktop.Notifications"); },
            10000));
    }

    std::string dunstctl(const QStringList& arguments) {
        QProcess control;
        control.setProcessEnvironment(dunst_environment_);
        control.start("dunstctl", arguments);
        EXPECT_TRUE(control.waitForFinished(10000));
        EXPECT_EQ(control.exitCode(), 0) << control.readAllStandardError().toStdString();
        return control.readAllStandardOutput().toStdString();
    }
    // stoi stops at the line end that follows the number.
    int dunst_count(const char* which) { return std::stoi(dunstctl({"count", which})); }

    // The closed notifications (all of them after close-all), as [appname, summary, body].
    std::vector<std::vector<std::string>> history() {
        // dunst's history holds closed notifications only, so those on screen are closed first.
        // Take any count of displayed ones before calling this.
        dunstctl({"close-all"});
        std::vector<std::vector<std::string>> notifications;
        const auto json = nlohmann::json::parse(dunstctl({"history"}));
        for (const auto& entry : json.at("data").at(0))
            notifications.push_back({entry.at("appname").at("data").get<std::string>(),
                                     entry.at("summary").at("data").get<std::string>(),
                                     entry.at("body").at("data").get<std::string>()});
        // Sorted so that the order of closing does not matter; the expected list has to be sorted
        // too.
        std::sort(notifications.begin(), notifications.end());
        return notifications;
    }

    std::unique_ptr<ChildProcess> x_server_;
    std::unique_ptr<ChildProcess> dunst_;
    QProcessEnvironment dunst_environment_;
};

TEST_F(DesktopNotifierTest, DeliversEachTextOnceAsItIs) {
    start_dunst();
    const QDBusConnection bus = bus_->connect("notifier");
    FreedesktopNotifier notifier(bus);
    const std::vector<std::string> texts = {
        "カメラの映像が10分間途切れています",
        "ホイールが2時間回っていません",
        "履歴を保存できません: ディスクがいっぱいです",
    };
    for (const std::string& text : texts)
        notifier.notify(text);

    // dunst may hold some back, so shown and waiting ones are added up. The wait accepts more than
    // 3, and the comparison of the history then exposes a duplicate.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dunst_count("displayed") + dunst_count("waiting") >= 3; }, 10000));
    settle(bus);
    std::vector<std::vector<std::string>> expected;
    for (const std::string& text : texts)
        expected.push_back({"Velkarin", "Velkarin", text});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(history(), expected);
    EXPECT_TRUE(console_lines().empty());
}

TEST_F(DesktopNotifierTest, ServiceThatComesAndGoesPrintsOneLinePerAbsence) {
    const QDBusConnection bus = bus_->connect("notifier");
    FreedesktopNotifier notifier(bus);
    notifier.notify("カメラの映像が10分間途切れています");
    settle(bus);
    ASSERT_EQ(console_lines().size(), 1u);

    start_dunst();
    notifier.notify("ホイールが2時間回っていません");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dunst_count("displayed") == 1; }, 10000));
    settle(bus);
    dunst_->stop();

    notifier.notify("カメラの映像が20分間途切れています");
    notifier.notify("カメラの映像が30分間途切れています");
    settle(bus);
    // One line for the single alert before dunst started and one for the two alerts after it
    // stopped: the delivery in between ends the first absence, so the second is reported again.
    const std::vector<std::string> lines = console_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
}

TEST_F(DesktopNotifierTest, MissingServicePrintsOneLineForTwoAlerts) {
    const struct {
        const char* name;
        QDBusConnection bus;
    } cases[] = {
        {"no service on the bus", bus_->connect("notifier")},
        {"no bus", QDBusConnection::connectToBus("unix:path=/nonexistent", "notifier-without-bus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same log, so each counts from where it begins: the first goes
        // from 0 lines to 1, the second from 1 to 2.
        const std::size_t before = console_lines().size();
        FreedesktopNotifier notifier(c.bus);
        notifier.notify("カメラの映像が10分間途切れています");
        notifier.notify("カメラの映像が20分間途切れています");
        ASSERT_TRUE(QTest::qWaitFor([&] { return console_lines().size() > before; }, 10000));
        // The first line may come before the second alert has failed; this gives a wrong second
        // line time to appear.
        settle(c.bus);
        const std::vector<std::string> lines = console_lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(
            lines.back().rfind("通知を表示できません: デスクトップ通知サービスがありません (", 0),
            0u)
            << lines.back();
        EXPECT_EQ(lines.back().find("カメラ"), std::string::npos) << "the alert's text stays out";
    }
    // The fixture closes only the connections made through bus_, and this one was made directly.
    QDBusConnection::disconnectFromBus("notifier-without-bus");
}

}  // namespace
