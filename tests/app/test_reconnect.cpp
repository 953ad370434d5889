// The reconnection schedule, the controller that decides what a lost connection does, and the
// texts they show: driven by a hand-moved clock and a recording timer, without waiting.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "core/wheel/reconnect_controller.h"
#include "core/wheel/reconnect_schedule.h"
#include "core/wheel/reconnect_text.h"

namespace velkarin {
namespace {

using State = ReconnectSchedule::State;
using Failure = ReconnectController::Failure;

// Steps count from 0, so step 4 is the first to give 60 s; the three steps after it check that a
// longer outage neither runs past the table nor grows further. Whole seconds are exact in a
// double, which allows comparison without a tolerance.
TEST(ReconnectSchedule, DelaysGrowToOneMinuteAndStayThere) {
    const std::vector<double> expected = {2, 5, 10, 30, 60, 60, 60, 60};
    for (std::size_t step = 0; step < expected.size(); ++step)
        EXPECT_EQ(ReconnectSchedule::delay_s(static_cast<int>(step)), expected[step]) << step;
}

// The loss itself counts as scheduling try 1: lost at 100 with the first delay of 2 s makes it due
// at 102.
TEST(ReconnectSchedule, EachTryStartsItsDelayAfterThePreviousOneFailed) {
    ReconnectSchedule s;
    EXPECT_EQ(s.state(), State::Idle);
    EXPECT_EQ(s.attempt(), 0);
    s.lost(100.0);
    EXPECT_EQ(s.state(), State::Waiting);
    EXPECT_EQ(s.attempt(), 1);
    EXPECT_EQ(s.next_try_at(), 102.0);

    // Each try fails 7 s after it started (a connection that times out).
    const std::vector<double> delays = {5, 10, 30, 60, 60, 60};
    // Time jumps from one due moment to the next. The first try starts at 102, fails at 109 and
    // puts the next at 114; that one fails at 121 and the third is due at 131. Counting the delay
    // from the start of a try would give 107 instead of 114.
    double now = 102.0;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        s.start_try();
        EXPECT_EQ(s.state(), State::Trying);
        now += 7.0;
        s.try_failed(now);
        EXPECT_EQ(s.state(), State::Waiting);
        // lost() already set the count to 1 and each failure adds one, so the first pass (i = 0)
        // ends at 2.
        EXPECT_EQ(s.attempt(), static_cast<int>(i) + 2);
        EXPECT_EQ(s.delay(), delays[i]);
        EXPECT_EQ(s.next_try_at(), now + delays[i]);
        now = s.next_try_at();
    }
    s.reset();
    EXPECT_EQ(s.state(), State::Idle);
    EXPECT_EQ(s.attempt(), 0);
}

// The number of the try and the position in the delays are separate: an early try puts the
// position back to the start but leaves the number alone.
TEST(ReconnectSchedule, AnEarlyTryStartsTheDelaysAgainAndKeepsCountingTries) {
    ReconnectSchedule s;
    s.lost(0.0);
    // Three failures move the delay from 2 over 5 and 10 to 30 s and the count from 1 to 4. The
    // last failure is at 30, so the next try would be due at 60.
    for (int i = 0; i < 3; ++i) {
        s.start_try();
        s.try_failed(10.0 * (i + 1));
    }
    ASSERT_EQ(s.attempt(), 4);
    ASSERT_EQ(s.delay(), 30.0);
    s.start_try_early();
    EXPECT_EQ(s.state(), State::Trying);
    EXPECT_EQ(s.attempt(), 4);
    // The early try fails at 50 and the next is due at 52, so the delay is the first one, 2 s, and
    // not the 60 s that would have followed 30.
    s.try_failed(50.0);
    EXPECT_EQ(s.attempt(), 5);
    EXPECT_EQ(s.next_try_at(), 52.0);
    // The second failure after the early try gets the second delay: 60 + 5 = 65. The delays climb
    // again rather than staying at 2 s.
    s.start_try();
    s.try_failed(60.0);
    EXPECT_EQ(s.next_try_at(), 65.0);
}

// The controller with a clock moved by hand and a timer that only records.
class ControllerTest : public ::testing::Test {
protected:
    // The callbacks hold `this` and work on the fixture's members: the controller reads `now` at
    // each call, so a test moves time by adding to it, and an empty `timer` stands for no pending
    // shot.
    ControllerTest()
        : controller([this] { return now; },
                     {[this](double delay) { timer = delay; }, [this] { timer.reset(); }}) {}

    // A measurement that has shown pictures loses its connection at `now`.
    void lose_connection() {
        // The order matters: a picture must arrive after the start, or a failure by hand counts as
        // a failed first connection and gives Report. An ASSERT that fails here leaves this
        // helper, not the test that called it.
        controller.measurement_started();
        ASSERT_EQ(controller.picture_arrived(), std::nullopt);
        ASSERT_EQ(controller.connection_failed(true, true), Failure::Lost);
    }
    // The pending timer fires.
    bool fire() {
        // EXPECT, since ASSERT cannot be used in a function that returns a value; value_or then
        // lets the call go on without a pending shot.
        EXPECT_TRUE(timer.has_value());
        now += timer.value_or(0.0);
        // Cleared before the controller is told, as a single shot that has fired is no longer
        // pending; whatever `timer` holds afterwards was set by the controller.
        timer.reset();
        return controller.retry_due();
    }

    // `now` and `timer` stand before the controller so that they are built before it and destroyed
    // after it, and its callbacks never reach a dead member.
    double now = 1000.0;
    std::optional<double> timer;  // the pending shot's delay
    ReconnectController controller;
};

TEST_F(ControllerTest, FailuresAreReportedUnlessRetryingIsWantedAndPossible) {
    struct Case {
        bool unattended, measuring, auto_reconnect, picture;
        Failure expected;
    };
    // By hand, retrying needs all three; unattended, only a running measurement.
    const Case cases[] = {
        {false, true, true, true, Failure::Lost},      {false, false, true, true, Failure::Report},
        {false, true, false, true, Failure::Report},   {false, true, true, false, Failure::Report},
        {false, false, false, false, Failure::Report}, {true, true, false, false, Failure::Lost},
        {true, true, true, false, Failure::Lost},      {true, true, false, true, Failure::Lost},
        {true, false, false, false, Failure::Report},
    };
    // One controller runs through all the cases. The stop ends an outage left by the case before
    // and cancels its shot; otherwise a Lost case would be followed by AlreadyWaiting and a stale
    // timer.
    for (const Case& c : cases) {
        controller.measurement_stopped();
        controller.measurement_started(c.unattended);
        if (c.picture)
            controller.picture_arrived();
        EXPECT_EQ(controller.connection_failed(c.measuring, c.auto_reconnect), c.expected)
            << c.unattended << c.measuring << c.auto_reconnect << c.picture;
        EXPECT_EQ(timer.has_value(), c.expected == Failure::Lost);
    }
}

TEST_F(ControllerTest, AnOutageRetriesOnTheScheduleUntilAPictureComesBack) {
    lose_connection();
    EXPECT_EQ(timer, 2.0);
    EXPECT_EQ(controller.schedule().state(), State::Waiting);
    EXPECT_EQ(controller.summary().outages, 1);

    // A failed worker polled again while waiting changes nothing.
    EXPECT_EQ(controller.connection_failed(true, true), Failure::AlreadyWaiting);
    EXPECT_EQ(timer, 2.0);

    // From the loss at 1000 the tries start at 1002, 1012.5, 1028, 1063.5 and 1129, each failing
    // 5.5 s later; the sixth starts at 1194.5.
    const std::vector<double> delays = {5, 10, 30, 60, 60};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        ASSERT_TRUE(fire());
        EXPECT_EQ(controller.schedule().state(), State::Trying);
        EXPECT_EQ(controller.schedule().attempt(), static_cast<int>(i) + 1);
        now += 5.5;  // the try's connection times out
        EXPECT_EQ(controller.connection_failed(true, true), Failure::TryFailed);
        EXPECT_EQ(timer, delays[i]);
    }
    ASSERT_TRUE(fire());
    EXPECT_EQ(controller.schedule().attempt(), 6);
    now += 1.5;
    // The outage runs from the loss to the picture, waits and tries together: 167 s of delays,
    // five tries of 5.5 s and the last 1.5 s make 196 s. Halves are exact in a double, so the sums
    // compare equal.
    const double outage = now - 1000.0;
    EXPECT_EQ(controller.picture_arrived(), outage);
    EXPECT_EQ(controller.schedule().state(), State::Idle);
    EXPECT_FALSE(timer.has_value());
    EXPECT_EQ(controller.summary().outages, 1);
    EXPECT_EQ(controller.summary().seconds, outage);

    // The next pictures end nothing; a second loss is a second outage.
    EXPECT_EQ(controller.picture_arrived(), std::nullopt);
    now += 100.0;
    // No new start is needed: the pictures of this measurement still count, so the failure is a
    // loss again, with count and delays from the beginning.
    EXPECT_EQ(controller.connection_failed(true, true), Failure::Lost);
    EXPECT_EQ(timer, 2.0);
    EXPECT_EQ(controller.schedule().attempt(), 1);
    ASSERT_TRUE(fire());
    now += 3.0;
    // 2 s of waiting and 3 s of trying. The summary adds this to the first outage: 196 + 5 = 201
    // s.
    EXPECT_EQ(controller.picture_arrived(), 5.0);
    EXPECT_EQ(controller.summary().outages, 2);
    EXPECT_EQ(controller.summary().seconds, outage + 5.0);
}

TEST_F(ControllerTest, StoppingDuringTheWaitEndsTheOutageAtOnce) {
    lose_connection();
    now += 1.5;
    controller.measurement_stopped();
    EXPECT_FALSE(timer.has_value());
    EXPECT_EQ(controller.schedule().state(), State::Idle);
    EXPECT_EQ(controller.summary().outages, 1);
    EXPECT_EQ(controller.summary().seconds, 1.5);
    // A shot that was already on its way starts nothing.
    EXPECT_FALSE(controller.retry_due());
    // After the stop a failure is reported as before, and the summary stays until the next
    // start.
    EXPECT_EQ(controller.connection_failed(false, true), Failure::Report);
    EXPECT_EQ(controller.summary().outages, 1);
    controller.measurement_started();
    EXPECT_EQ(controller.summary().outages, 0);
    EXPECT_EQ(controller.summary().seconds, 0.0);
    // The new measurement has shown no picture yet: a failure is reported.
    EXPECT_EQ(controller.connection_failed(true, true), Failure::Report);
}

TEST_F(ControllerTest, StoppingDuringATryEndsTheOutageToo) {
    lose_connection();
    ASSERT_TRUE(fire());
    now += 4.0;
    controller.measurement_stopped();
    EXPECT_EQ(controller.schedule().state(), State::Idle);
    // The 2 s wait that fire() passed and the 4 s of the try.
    EXPECT_EQ(controller.summary().seconds, 6.0);
    // The try's worker failing later, with no measurement, is reported as before.
    EXPECT_EQ(controller.connection_failed(false, true), Failure::Report);
}

// Two failed tries bring the delay to 10 s with try 3 pending; the change comes 3 s into that
// wait.
TEST_F(ControllerTest, SettingsChangedDuringTheWaitStartAnEarlyTryAndTheDelaysAgain) {
    lose_connection();
    ASSERT_TRUE(fire());
    now += 5.0;
    ASSERT_EQ(controller.connection_failed(true, true), Failure::TryFailed);
    ASSERT_TRUE(fire());
    now += 5.0;
    ASSERT_EQ(controller.connection_failed(true, true), Failure::TryFailed);
    ASSERT_EQ(timer, 10.0);

    now += 3.0;
    // True tells the caller to start a try now. The pending shot is cancelled with it, or it would
    // fire 7 s later into the running try.
    EXPECT_TRUE(controller.settings_changed());
    EXPECT_FALSE(timer.has_value());
    EXPECT_EQ(controller.schedule().state(), State::Trying);
    EXPECT_EQ(controller.schedule().attempt(), 3);
    // While a try runs, a further change starts nothing.
    EXPECT_FALSE(controller.settings_changed());
    now += 5.0;
    EXPECT_EQ(controller.connection_failed(true, true), Failure::TryFailed);
    // Back to the first delay, though the count goes on to 4.
    EXPECT_EQ(timer, 2.0);
    EXPECT_EQ(controller.schedule().attempt(), 4);
}

TEST_F(ControllerTest, SettingsChangedWithoutAnOutageStartNothing) {
    controller.measurement_started();
    controller.picture_arrived();
    EXPECT_FALSE(controller.settings_changed());
    EXPECT_FALSE(timer.has_value());
    EXPECT_EQ(controller.schedule().state(), State::Idle);
}

// The option is read at each failure, so switching it off takes effect when the running try fails.
// Report alone does not close the outage; the stop does, after 2 + 5 = 7 s.
TEST_F(ControllerTest, SwitchingTheOptionOffDuringAnOutageReportsTheNextFailure) {
    lose_connection();
    ASSERT_TRUE(fire());
    now += 5.0;
    EXPECT_EQ(controller.connection_failed(true, false), Failure::Report);
    // The main window then stops the measurement, which ends the outage.
    controller.measurement_stopped();
    EXPECT_EQ(controller.summary().outages, 1);
    EXPECT_EQ(controller.summary().seconds, 7.0);
    EXPECT_FALSE(timer.has_value());
}

TEST(ReconnectText, ConsoleLines) {
    EXPECT_EQ(connection_lost_line("映像信号が途絶えました"),
              "接続が切れました: 映像信号が途絶えました");
    EXPECT_EQ(connection_lost_line("接続タイムアウト\nIPアドレス"),
              "接続が切れました: 接続タイムアウト IPアドレス");
    // Each line-break character becomes one space, so "\r\n" leaves two.
    EXPECT_EQ(connection_failed_line("接続タイムアウト\r\nIPアドレス"),
              "接続できません: 接続タイムアウト  IPアドレス");
    EXPECT_EQ(retry_line(3), "再接続を試みます (3回目)");
    struct Case {
        double seconds;
        const char* line;
    };
    // Seconds are rounded before they are split: 59.6 becomes 60 and shows as 1 minute 0 seconds,
    // not 0 minutes 60. Minutes do not roll over into hours: 3725 = 62 * 60 + 5.
    const Case cases[] = {
        {0.2, "再接続しました: 切断時間 0分0秒"},     {17.4, "再接続しました: 切断時間 0分17秒"},
        {59.6, "再接続しました: 切断時間 1分0秒"},    {75.0, "再接続しました: 切断時間 1分15秒"},
        {3725.0, "再接続しました: 切断時間 62分5秒"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reconnected_line(c.seconds), c.line) << c.seconds;
}

TEST(ReconnectText, StatusLines) {
    // The status shows local time, so the zone is fixed to make the expected text hold on every
    // machine; tzset makes the C library take it over. The setting stays for the rest of the
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-15 06:59:58 UTC
    const auto retry_at = std::chrono::system_clock::from_time_t(1797317998);
    EXPECT_EQ(waiting_status(2, retry_at), "状態: 再接続待ち (2回目, 06:59:58に再試行)");
    EXPECT_EQ(trying_status(12), "状態: 再接続中... (12回目)");
}

TEST(ReconnectText, StoppedSuffixCountsOutagesAndWholeMinutes) {
    struct Case {
        int outages;
        double seconds;
        const char* suffix;
    };
    // No outage gives no suffix at all. 17 s shows as 0 minutes, while 119.6 s shows as 2, where
    // cutting off the fraction of 1.99 minutes would give 1.
    const Case cases[] = {
        {0, 0.0, ""},
        {1, 17.0, " | 切断 1回 (合計 0分)"},
        {2, 119.6, " | 切断 2回 (合計 2分)"},
        {3, 185.0, " | 切断 3回 (合計 3分)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outage_suffix({c.outages, c.seconds}), c.suffix) << c.seconds;
}

}  // namespace
}  // namespace velkarin
