// The alert rules on a counting clock the tests set; entries' wall times in Japan.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/alert_rules.h"
#include "tests/support/time_zone.h"

namespace velkarin {
namespace {

using Alerts = std::vector<std::string>;
using testing::JAPAN;
using testing::TimeZone;

// Seconds left out of the silence after each arrival of the picture. Every expected time for a
// silent wheel that counts from a picture adds it, so three hours from an arrival at 0 are due at
// 10'802, not 10'800.
constexpr double WARMUP_S = 2.0;
// The number is the wait from the settings, not the time elapsed: the same text is still in force
// at 5000, more than an hour into an outage.
const std::string NO_PICTURE_10 = "カメラの映像が10分間途切れています";
const std::string NO_TURN_3_FROM_START = "ホイールが3時間回っていません (開始から回転なし)";

// December 2026 in Japan (UTC+9).
AlertRules::WallTime at(int day, int hour, int minute) {
    using namespace std::chrono;
    // hours() takes a negative count, so an early hour lands on the previous UTC day: at(16, 5, 3)
    // is 16 December minus 4 hours plus 3 minutes, 20:03 UTC on the 15th.
    return sys_days(year{2026} / December / static_cast<unsigned>(day)) + hours(hour - 9) +
           minutes(minute);
}

std::string back_after(long minutes) {
    return "カメラの映像が戻りました (切断時間 " + std::to_string(minutes) + "分)";
}

TEST(AlertRules, NoPictureOncePerOutageAndItsReturnOnlyAfterIt) {
    // The settings are the minutes without a picture, the hours without a turn and whether a stop
    // gives a summary. The 0 turns the silence alert off, so that only outages speak here.
    AlertRules rules({10, 0, true}, WARMUP_S);
    rules.measurement_started(0.0);
    EXPECT_EQ(rules.picture_arrived(1.0), std::nullopt);
    EXPECT_EQ(rules.due(100.0), Alerts{});

    rules.picture_lost(1000.0);
    // 599 s into the outage, one second short of the 10 minutes; the alert falls due at exactly
    // 600 s.
    EXPECT_EQ(rules.due(1599.0), Alerts{});
    EXPECT_EQ(rules.in_force(), Alerts{});
    EXPECT_EQ(rules.due(1600.0), Alerts{NO_PICTURE_10});
    // A repeated loss must not restart the outage. The return at 5000 shows it: 4000 s from the
    // first loss is 66.7, so 67 minutes, where counting from 1650 would give 56.
    rules.picture_lost(1650.0);  // told again during the same outage
    EXPECT_EQ(rules.due(1700.0), Alerts{});
    EXPECT_EQ(rules.due(5000.0), Alerts{});
    EXPECT_EQ(rules.in_force(), Alerts{NO_PICTURE_10});
    // The return is handed back by the call itself, not by the next due(), and it takes the alert
    // out of force.
    EXPECT_EQ(rules.picture_arrived(5000.0), back_after(67));
    EXPECT_EQ(rules.picture_arrived(5001.0), std::nullopt);
    EXPECT_EQ(rules.in_force(), Alerts{});

    // A second outage is an episode of its own; a short one says nothing.
    rules.picture_lost(6000.0);
    EXPECT_EQ(rules.due(6600.0), Alerts{NO_PICTURE_10});
    EXPECT_EQ(rules.picture_arrived(6610.0), back_after(10));
    rules.picture_lost(7000.0);
    // One second short again: no alert was given, so the return at the same moment has nothing to
    // answer and stays silent.
    EXPECT_EQ(rules.due(7599.0), Alerts{});
    EXPECT_EQ(rules.picture_arrived(7599.0), std::nullopt);
    EXPECT_EQ(rules.due(8000.0), Alerts{});
}

TEST(AlertRules, TheReturnNamesTheOutageInMinutesRoundedToTheNearest) {
    struct Case {
        double outage_s;
        long minutes;
    };
    // The cases sit on both sides of a half minute: 629.9 s is 10.498 minutes and gives 10, 630 s
    // is 10.5 and gives 11, and 3599 s is 59.98 and gives 60.
    for (const Case c : {Case{600.0, 10}, Case{629.9, 10}, Case{630.0, 11}, Case{3599.0, 60},
                         Case{86400.0, 1440}}) {
        SCOPED_TRACE(c.outage_s);
        AlertRules rules({10, 0, true}, WARMUP_S);
        rules.measurement_started(0.0);
        rules.picture_arrived(1.0);
        rules.picture_lost(100.0);
        // The alert has to be given first, since a return is reported only after one. In the 600 s
        // case the picture comes back at the very second the alert fell due.
        ASSERT_EQ(rules.due(700.0), Alerts{NO_PICTURE_10});
        EXPECT_EQ(rules.picture_arrived(100.0 + c.outage_s), back_after(c.minutes));
    }
}

TEST(AlertRules, AStartWithoutPictureCountsAsMissingFromTheStart) {
    AlertRules rules({10, 0, true}, WARMUP_S);
    // Started at 50 rather than 0, so that a wait counted from the clock's zero would show: due at
    // 50 + 600, and the return at 950 names 900 s, 15 minutes.
    rules.measurement_started(50.0);
    EXPECT_EQ(rules.due(649.0), Alerts{});
    EXPECT_EQ(rules.due(650.0), Alerts{NO_PICTURE_10});
    EXPECT_EQ(rules.picture_arrived(950.0), back_after(15));
}

TEST(AlertRules, ZeroMeansNever) {
    AlertRules rules({0, 0, true}, WARMUP_S);
    rules.measurement_started(0.0);
    EXPECT_EQ(rules.due(100'000.0), Alerts{});
    EXPECT_EQ(rules.picture_arrived(100'000.0), std::nullopt);
    // The zero also holds for an outage that follows a picture, not just for a start without one.
    rules.picture_lost(300'000.0);
    EXPECT_EQ(rules.due(400'000.0), Alerts{});
    EXPECT_EQ(rules.picture_arrived(400'000.0), std::nullopt);
    EXPECT_EQ(rules.due(600'000.0), Alerts{});
    EXPECT_EQ(rules.in_force(), Alerts{});
}

TEST(AlertRules, ASettingsChangeAppliesToTheEpisodeUnderWay) {
    AlertRules rules({10, 0, true}, WARMUP_S);
    rules.measurement_started(0.0);
    rules.picture_arrived(1.0);
    rules.picture_lost(100.0);
    EXPECT_EQ(rules.due(520.0), Alerts{});  // 7 minutes
    rules.settings_changed({5, 0, true});
    // 421 s have passed since the loss, more than the new 300, so the alert comes at the first
    // due() after the change and names the new wait.
    EXPECT_EQ(rules.due(521.0), Alerts{"カメラの映像が5分間途切れています"});
    // Given once: a later change neither repeats nor withdraws it.
    rules.settings_changed({0, 0, true});
    EXPECT_EQ(rules.due(2000.0), Alerts{});
    EXPECT_EQ(rules.in_force(), Alerts{"カメラの映像が5分間途切れています"});
    // The return still follows an alert already given, even though the wait is now zero: 2400 s
    // are 40 minutes.
    EXPECT_EQ(rules.picture_arrived(2500.0), back_after(40));

    // A longer wait set before the alert: the outage waits for it.
    rules.settings_changed({10, 0, true});
    rules.picture_lost(3000.0);
    rules.settings_changed({20, 0, true});
    // 600 s after the loss the old wait would be over; the new one runs to 3000 + 1200 = 4200.
    EXPECT_EQ(rules.due(3600.0), Alerts{});
    EXPECT_EQ(rules.due(4200.0), Alerts{"カメラの映像が20分間途切れています"});

    // The silence so far counts towards a shorter wait.
    AlertRules silence({0, 3, true}, WARMUP_S);
    silence.measurement_started(0.0);
    silence.picture_arrived(0.0);
    EXPECT_EQ(silence.due(7200.0), Alerts{});
    silence.settings_changed({0, 1, true});
    // 7199 s of silence are behind it once the warm-up is taken off: too few for three hours, more
    // than enough for one.
    EXPECT_EQ(silence.due(7201.0), Alerts{"ホイールが1時間回っていません (開始から回転なし)"});
}

TEST(AlertRules, SilenceLeavesOutWarmUpsAndOutages) {
    // The warm-up after the first picture is not silence.
    AlertRules start({0, 3, true}, WARMUP_S);
    start.measurement_started(0.0);
    start.picture_arrived(0.0);
    EXPECT_EQ(start.due(10'801.0), Alerts{});
    EXPECT_EQ(start.due(10'802.0), Alerts{NO_TURN_3_FROM_START});

    // An hour's outage pauses the silence, and the warm-up after the return is left out too:
    // 3600 s before it, 7200 s after.
    AlertRules outage({0, 3, true}, WARMUP_S);
    outage.measurement_started(0.0);
    outage.picture_arrived(0.0);
    // The first stretch of silence runs from 2 to 3602, 3600 s. The second can begin only at 7202
    // and needs the other 7200 s, which gives 14'402.
    outage.picture_lost(3602.0);
    EXPECT_EQ(outage.due(7000.0), Alerts{});
    outage.picture_arrived(7200.0);
    EXPECT_EQ(outage.due(14'401.0), Alerts{});
    EXPECT_EQ(outage.due(14'402.0), Alerts{NO_TURN_3_FROM_START});

    // The picture never came: no silence at all.
    AlertRules dark({0, 3, true}, WARMUP_S);
    dark.measurement_started(0.0);
    EXPECT_EQ(dark.due(50'000.0), Alerts{});
}

TEST(AlertRules, NoTurnOncePerSilenceWithTheLastEntrysTime) {
    // The alert writes the last entry's time as local time, so the zone has to be set before the
    // first alert is made.
    TimeZone zone(JAPAN);
    const std::string since_22_16 = "ホイールが3時間回っていません (最後の回転 12/15 22:16)";
    AlertRules rules({0, 3, true}, WARMUP_S);
    rules.measurement_started(0.0);
    rules.picture_arrived(0.0);
    // An entry carries two times: the counting clock's 100 starts the three hours, due at 10'900,
    // and the wall time is used for the text alone.
    rules.entry_counted(100.0, at(15, 22, 16));
    EXPECT_EQ(rules.due(10'899.0), Alerts{});
    EXPECT_EQ(rules.due(10'900.0), Alerts{since_22_16});
    EXPECT_EQ(rules.due(30'000.0), Alerts{});
    EXPECT_EQ(rules.in_force(), Alerts{since_22_16});

    // An entry ends the silence and its alert; the next silence has one of its own.
    rules.entry_counted(30'000.0, at(16, 5, 3));
    EXPECT_EQ(rules.in_force(), Alerts{});
    EXPECT_EQ(rules.due(40'799.0), Alerts{});
    EXPECT_EQ(rules.due(40'800.0),
              Alerts{"ホイールが3時間回っていません (最後の回転 12/16 05:03)"});

    // A new measurement forgets the last entry.
    rules.measurement_stopped(41'000.0, "");
    rules.measurement_started(50'000.0);
    rules.picture_arrived(50'000.0);
    // The silence starts afresh after the new picture's warm-up, 50'000 + 2 + 10'800, and the text
    // is the one for a measurement without any turn.
    EXPECT_EQ(rules.due(60'802.0), Alerts{NO_TURN_3_FROM_START});
}

TEST(AlertRules, AStopEndsTheAlertsInForce) {
    AlertRules rules({10, 3, true}, WARMUP_S);
    rules.measurement_started(0.0);
    rules.picture_arrived(0.0);
    EXPECT_EQ(rules.due(10'802.0), Alerts{NO_TURN_3_FROM_START});
    rules.picture_lost(11'000.0);
    EXPECT_EQ(rules.due(11'600.0), Alerts{NO_PICTURE_10});
    // The outage does not withdraw the silence alert given before it. The lost picture is listed
    // first although its alert came later.
    EXPECT_EQ(rules.in_force(), (Alerts{NO_PICTURE_10, NO_TURN_3_FROM_START}));

    EXPECT_EQ(rules.measurement_stopped(12'000.0, ""), std::nullopt);
    EXPECT_EQ(rules.in_force(), Alerts{});
    // Outside a measurement nothing is due and the picture's events say nothing.
    EXPECT_EQ(rules.picture_arrived(12'100.0), std::nullopt);
    // This loss must not open an outage, or the due() long afterwards would report it.
    rules.picture_lost(12'200.0);
    EXPECT_EQ(rules.due(100'000.0), Alerts{});
    // A stop without a running measurement gives no summary, even with a line to show.
    EXPECT_EQ(rules.measurement_stopped(100'001.0, "line"), std::nullopt);
}

TEST(AlertRules, TheSummaryAtAStopOfTenMinutesOrMore) {
    const std::string line = "測定まとめ: 22:03〜06:15 (8時間12分), 活動 131分";
    struct Case {
        double length_s;
        bool summary;
        std::string line;
        std::optional<std::string> given;
    };
    // A summary needs all three: at least 600 s, the setting on and a line that is not empty. Each
    // case without one fails just one of these.
    const Case cases[] = {
        {599.9, true, line, std::nullopt},  {600.0, true, line, line},
        {30'000.0, true, line, line},       {30'000.0, false, line, std::nullopt},
        {30'000.0, true, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length_s) + (c.summary ? " on" : " off"));
        AlertRules rules({10, 3, c.summary}, WARMUP_S);
        rules.measurement_started(1000.0);
        rules.picture_arrived(1001.0);
        // The length counts from the start at 1000, not from the first picture: at exactly 600 s
        // the picture has been there for only 599 s, and the line is still given.
        EXPECT_EQ(rules.measurement_stopped(1000.0 + c.length_s, c.line), c.given);
    }
}

}  // namespace
}  // namespace velkarin
