// The nightly schedule on a wall clock the tests set, in Japan (no summer time) unless a test
// says otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/night_schedule.h"
#include "core/automation/time_of_day.h"
#include "core/common/local_time.h"
#include "tests/support/time_zone.h"

namespace velkarin {
namespace {

using namespace std::chrono_literals;
using Action = NightSchedule::Action;
using WallTime = NightSchedule::WallTime;
using testing::GERMANY;
using testing::JAPAN;
using testing::TimeZone;

// December 2026 in Japan (UTC+9).
WallTime at(int day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    // Japan keeps UTC+9 all year, so a fixed 9 is enough. An hour below 9 gives a negative
    // duration and so the previous UTC day.
    return sys_days(year{2026} / December / static_cast<unsigned>(day)) + hours(hour - 9) +
           minutes(minute) + seconds(second);
}

// The end is earlier than the start, so the period runs over midnight: from 19:00 on one day to
// 09:00 on the next.
const ScheduleSettings NIGHT{true, {19, 0}, {9, 0}};

// A wheel that carries out the schedule's actions at once, as the window does, and a log of
// what happened to it: "start 12/15 19:00", "stop ...", "hand stop ...".
class Wheel {
public:
    explicit Wheel(ScheduleSettings settings) : schedule(settings) {}

    Action tick(WallTime now) {
        // The schedule is told at each update whether the wheel measures. The action is carried
        // out before the next update, which therefore sees its result.
        const Action action = schedule.update(now, measuring);
        carry_out(action, now);
        return action;
    }
    // One update a minute from `from` to `to`, both included.
    void run(WallTime from, WallTime to) {
        for (WallTime now = from; now <= to; now += 1min)
            tick(now);
    }
    // Tells the schedule directly and goes around carry_out(). This call is what sets a stop by
    // hand apart from a measurement that merely ended, where only `measuring` changes.
    void stop_by_hand(WallTime now) {
        measuring = false;
        schedule.hand_stopped(now);
        // The log drops the seconds, so a stop at 22:00:30 reads "22:00".
        log.push_back("hand stop " + format_local_time(now, "%m/%d %H:%M"));
    }
    // A saved change may ask for an action at once, without waiting for the next update; it is
    // carried out and logged like one from tick().
    Action save(ScheduleSettings settings, WallTime now) {
        const Action action = schedule.settings_changed(settings, now, measuring);
        carry_out(action, now);
        return action;
    }
    // Answers for the wheel's present state, so after a tick() it already reflects the action that
    // tick carried out.
    std::string suffix(WallTime now) const { return schedule.status_suffix(now, measuring); }

    NightSchedule schedule;
    bool measuring = false;
    bool starts_fail = false;  // a start ends at once (no camera)
    std::vector<std::string> log;

private:
    void carry_out(Action action, WallTime now) {
        const std::string when = format_local_time(now, "%m/%d %H:%M");
        if (action == Action::Start) {
            // A failing start is logged all the same but leaves the wheel idle, so the log counts
            // the attempts.
            measuring = !starts_fail;
            log.push_back("start " + when);
        } else if (action == Action::Stop) {
            measuring = false;
            log.push_back("stop " + when);
        }
    }
};

using Log = std::vector<std::string>;

class NightScheduleTest : public ::testing::Test {
protected:
    // A member of the fixture, so Japan's zone is in place before each test's body turns wall
    // times into local ones.
    TimeZone zone_{JAPAN};
};

TEST(TimeOfDay, ParsesHoursAndMinutesOnly) {
    struct Case {
        const char* text;
        std::optional<TimeOfDay> time;
    };
    // The hour may have one digit, the minute needs two, and nothing may stand before or after
    // them. The last case has a full-width digit, which is not taken for a 1.
    const Case cases[] = {
        {"19:00", TimeOfDay{19, 0}}, {"7:05", TimeOfDay{7, 5}},    {"07:05", TimeOfDay{7, 5}},
        {"0:00", TimeOfDay{0, 0}},   {"23:59", TimeOfDay{23, 59}}, {"24:00", std::nullopt},
        {"7:5", std::nullopt},       {" 7:05", std::nullopt},      {"7:05 ", std::nullopt},
        {"", std::nullopt},          {"12:60", std::nullopt},      {"ab:cd", std::nullopt},
        {"007:05", std::nullopt},    {"12:345", std::nullopt},     {"1205", std::nullopt},
        {":05", std::nullopt},       {"12:0a", std::nullopt},      {"-1:05", std::nullopt},
        {"１2:00", std::nullopt},
    };
    // The quotes make a leading or trailing blank visible in a failure's message.
    for (const Case& c : cases)
        EXPECT_EQ(parse_time_of_day(c.text), c.time) << '"' << c.text << '"';
}

TEST(TimeOfDay, TextIsTwoDigitsEachAndReadsBack) {
    EXPECT_EQ(time_of_day_text({7, 5}), "07:05");
    EXPECT_EQ(time_of_day_text({0, 0}), "00:00");
    EXPECT_EQ(time_of_day_text({23, 59}), "23:59");
    for (int hour = 0; hour < 24; ++hour) {
        for (int minute = 0; minute < 60; ++minute) {
            const TimeOfDay time{hour, minute};
            // Covers all 1440 times of a day. ASSERT ends the test at the first mismatch instead
            // of reporting each one.
            ASSERT_EQ(parse_time_of_day(time_of_day_text(time)), time);
        }
    }
}

TEST(ScheduleError, NamesTheEntriesAtFault) {
    const std::string format = "時刻を HH:MM で入力してください";
    const std::string equal = "開始と終了が同じ時刻です";
    struct Case {
        const char* start;
        const char* end;
        std::optional<std::string> message;
        bool start_marked;
        bool end_marked;
    };
    // A format fault is reported ahead of equality and marks just the entries that cannot be read.
    // Equality compares the times and not the texts, so "7:00" and "07:00" are equal, and it marks
    // both.
    const Case cases[] = {
        {"19:00", "09:00", std::nullopt, false, false},
        {"7:05", "7:06", std::nullopt, false, false},
        {"7:5", "09:00", format, true, false},
        {"19:00", "24:00", format, false, true},
        {"", "ab:cd", format, true, true},
        {"19:00", "19:00", equal, true, true},
        {"7:00", "07:00", equal, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " - " + c.end);
        const std::optional<ScheduleError> error = schedule_error(c.start, c.end);
        // Either both have a value or neither does, which the dereference of c.message below
        // relies on.
        ASSERT_EQ(error.has_value(), c.message.has_value());
        if (error) {
            EXPECT_EQ(error->message, *c.message);
            EXPECT_EQ(error->start, c.start_marked);
            EXPECT_EQ(error->end, c.end_marked);
        }
    }
}

TEST_F(NightScheduleTest, StartsAndStopsEveryDayOverMidnightOrWithinADay) {
    struct Case {
        ScheduleSettings settings;
        Log log;
    };
    // Each run lasts 48 hours from noon to noon, which gives two full periods for the night and
    // three starts for the daytime one. Its third period is still open when the run ends, so it
    // has no stop.
    const Case cases[] = {
        {NIGHT, {"start 12/15 19:00", "stop 12/16 09:00", "start 12/16 19:00", "stop 12/17 09:00"}},
        // Begun at 12:00 within the first day's period: at once.
        {{true, {9, 0}, {17, 30}},
         {"start 12/15 12:00", "stop 12/15 17:30", "start 12/16 09:00", "stop 12/16 17:30",
          "start 12/17 09:00"}},
        {{true, {23, 59}, {0, 0}},
         {"start 12/15 23:59", "stop 12/16 00:00", "start 12/16 23:59", "stop 12/17 00:00"}},
        {{false, {19, 0}, {9, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(time_of_day_text(c.settings.start) + "-" + time_of_day_text(c.settings.end));
        Wheel wheel(c.settings);
        // The first update comes at noon with no earlier one to compare with; a period that is
        // already running then has to start from that single update.
        wheel.run(at(15, 12, 0), at(17, 12, 0));
        EXPECT_EQ(wheel.log, c.log);
    }
}

TEST_F(NightScheduleTest, AProgramStartedWithinThePeriodMeasuresAtOnce) {
    struct Case {
        WallTime now;
        bool measuring;
        Action action;
        std::string suffix;
    };
    // The start belongs to the period and the end does not: 19:00:00 and 08:59:59 start a
    // measurement, 18:59:59 and 09:00:00 do not.
    const Case cases[] = {
        {at(15, 23, 0), false, Action::Start, " | 終了予定: 09:00"},
        {at(16, 8, 59, 59), false, Action::Start, " | 終了予定: 09:00"},
        {at(15, 19, 0), false, Action::Start, " | 終了予定: 09:00"},
        {at(16, 9, 0), false, Action::None, " | 次の測定: 19:00"},
        {at(15, 18, 59, 59), false, Action::None, " | 次の測定: 19:00"},
        // Already measuring within the period: that measurement is the night's.
        {at(15, 23, 0), true, Action::None, " | 終了予定: 09:00"},
        {at(15, 12, 0), true, Action::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_local_time(c.now, "%H:%M:%S"));
        Wheel wheel(NIGHT);
        wheel.measuring = c.measuring;
        EXPECT_EQ(wheel.tick(c.now), c.action);
        // Asked after the tick, so a case that began idle and started shows the planned end, while
        // one left idle shows the next start.
        EXPECT_EQ(wheel.suffix(c.now), c.suffix);
    }
}

TEST_F(NightScheduleTest, AStopByHandHoldsUntilTheNextStartTime) {
    Wheel wheel(NIGHT);
    wheel.run(at(15, 18, 0), at(15, 22, 0));
    // Half a minute after the last update, so the schedule hears of the stop between two updates,
    // as it would from a user.
    wheel.stop_by_hand(at(15, 22, 0, 30));
    EXPECT_EQ(wheel.suffix(at(15, 22, 0, 30)), " | 次の測定: 19:00");
    // Passes the rest of the night, the 09:00 end and the next evening. The end logs nothing
    // because the wheel is already idle, and 19:00 on the 16th starts it again.
    wheel.run(at(15, 22, 1), at(16, 20, 0));
    EXPECT_EQ(wheel.log, (Log{"start 12/15 19:00", "hand stop 12/15 22:00", "start 12/16 19:00"}));
}

TEST_F(NightScheduleTest, AStopByHandJustAfterAPeriodBeganIsNotUndone) {
    // Measuring by hand when the period begins; stopped before the next update adopts it.
    Wheel wheel(NIGHT);
    wheel.measuring = true;
    // The last update before the period still sees the hand measurement outside it, so the
    // schedule has not taken it over.
    EXPECT_EQ(wheel.tick(at(15, 18, 59, 59)), Action::None);
    wheel.stop_by_hand(at(15, 19, 0, 0));
    // The first update within the period comes 500 ms after the stop and finds an idle wheel.
    // Without the remembered stop that would look like a period waiting for its start.
    wheel.run(at(15, 19, 0, 0) + 500ms, at(16, 10, 0));
    EXPECT_EQ(wheel.log, Log{"hand stop 12/15 19:00"});
}

TEST_F(NightScheduleTest, AMeasurementEndedWithinItsPeriodIsNotRestarted) {
    // The wheel's measurement ends under the schedule (a failure) with no stop by hand, or
    // every start fails at once: one start a night, never a start every second.
    Wheel failed(NIGHT);
    failed.run(at(15, 18, 0), at(15, 20, 0));
    // Cleared directly and not through stop_by_hand(), so the schedule learns of it only from the
    // next update.
    failed.measuring = false;
    failed.run(at(15, 20, 1), at(16, 20, 0));
    EXPECT_EQ(failed.log, (Log{"start 12/15 19:00", "start 12/16 19:00"}));

    Wheel no_camera(NIGHT);
    no_camera.starts_fail = true;
    // Every update from 19:00 to 08:59 finds the wheel idle within the period, yet just the first
    // one may ask for a start.
    no_camera.run(at(15, 18, 0), at(16, 20, 0));
    EXPECT_EQ(no_camera.log, (Log{"start 12/15 19:00", "start 12/16 19:00"}));
}

TEST_F(NightScheduleTest, AHandMeasurementOutsideIsAdoptedByAPeriodBeginningDuringIt) {
    Wheel wheel(NIGHT);
    wheel.measuring = true;  // started by hand at 10:00
    wheel.run(at(15, 10, 0), at(15, 18, 59));
    EXPECT_EQ(wheel.suffix(at(15, 18, 59)), "");
    // Adoption is no action of its own: the measurement runs on and only the suffix changes, from
    // nothing to the planned end.
    EXPECT_EQ(wheel.tick(at(15, 19, 0)), Action::None);
    EXPECT_EQ(wheel.suffix(at(15, 19, 0)), " | 終了予定: 09:00");
    wheel.run(at(15, 19, 1), at(16, 12, 0));
    // The log holds no start, since the measurement began by hand; the stop shows that the
    // period's end now applies to it.
    EXPECT_EQ(wheel.log, Log{"stop 12/16 09:00"});
}

TEST_F(NightScheduleTest, AHandMeasurementOutsideRunsUntilStoppedByHand) {
    Wheel wheel(NIGHT);
    wheel.measuring = true;  // started by hand at 10:00
    wheel.run(at(15, 10, 0), at(15, 15, 0));
    // A stop by hand outside a period holds nothing back: the 19:00 start that follows still takes
    // place.
    wheel.stop_by_hand(at(15, 15, 0, 30));
    wheel.run(at(15, 15, 1), at(15, 20, 0));
    EXPECT_EQ(wheel.log, (Log{"hand stop 12/15 15:00", "start 12/15 19:00"}));
}

TEST_F(NightScheduleTest, AHandStartWithinThePeriodEndsWithIt) {
    Wheel wheel(NIGHT);
    wheel.run(at(15, 18, 0), at(15, 22, 0));
    wheel.stop_by_hand(at(15, 22, 0, 30));
    wheel.run(at(15, 22, 1), at(15, 23, 0));
    // The stop by hand an hour earlier must not keep the schedule from this new measurement, which
    // ends at 09:00 like a scheduled one.
    wheel.measuring = true;  // started by hand again
    wheel.run(at(15, 23, 1), at(16, 10, 0));
    EXPECT_EQ(wheel.log, (Log{"start 12/15 19:00", "hand stop 12/15 22:00", "stop 12/16 09:00"}));
}

TEST_F(NightScheduleTest, ASavedChangeAppliesAtOnce) {
    // How the wheel stands when the change is saved. Off runs under default settings, the others
    // under NIGHT; ByHand is already measuring before the first update.
    enum class Before { Off, Idle, Scheduled, StoppedByHand, ByHand };
    struct Case {
        const char* name;
        WallTime now;
        Before before;
        ScheduleSettings saved;
        Action action;
        std::string suffix;
    };
    const Case cases[] = {
        {"measuring, now outside the new period",
         at(15, 23, 0),
         Before::Scheduled,
         {true, {20, 0}, {22, 0}},
         Action::Stop,
         " | 次の測定: 20:00"},
        {"measuring, still within the new period",
         at(15, 23, 0),
         Before::Scheduled,
         {true, {22, 0}, {6, 0}},
         Action::None,
         " | 終了予定: 06:00"},
        {"a stop by hand is forgotten", at(15, 23, 0), Before::StoppedByHand, NIGHT, Action::Start,
         " | 終了予定: 09:00"},
        {"idle, within the new period",
         at(15, 12, 0),
         Before::Idle,
         {true, {11, 0}, {13, 0}},
         Action::Start,
         " | 終了予定: 13:00"},
        {"schedule turned on within its period", at(15, 23, 0), Before::Off, NIGHT, Action::Start,
         " | 終了予定: 09:00"},
        {"by hand, outside the new period",
         at(15, 12, 0),
         Before::ByHand,
         {true, {13, 0}, {14, 0}},
         Action::None,
         ""},
        {"by hand, within the new period",
         at(15, 12, 0),
         Before::ByHand,
         {true, {11, 0}, {13, 0}},
         Action::None,
         " | 終了予定: 13:00"},
        {"turned off while measuring",
         at(15, 23, 0),
         Before::Scheduled,
         {false, {19, 0}, {9, 0}},
         Action::None,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wheel wheel(c.before == Before::Off ? ScheduleSettings{} : NIGHT);
        wheel.measuring = c.before == Before::ByHand;
        // The hour before the change brings the state about: from 22:00 the first update lies
        // within NIGHT and starts the wheel, from 11:00 it lies outside and leaves the wheel as it
        // was.
        wheel.run(c.now - 1h, c.now - 1min);
        // StoppedByHand still counts as measuring here, because its stop follows just below. A
        // wrong starting state ends the test instead of giving misleading results.
        ASSERT_EQ(wheel.measuring, c.before != Before::Off && c.before != Before::Idle);
        if (c.before == Before::StoppedByHand)
            wheel.stop_by_hand(c.now - 1min);
        EXPECT_EQ(wheel.save(c.saved, c.now), c.action);
        EXPECT_EQ(wheel.suffix(c.now), c.suffix);
    }
}

TEST_F(NightScheduleTest, TurningTheScheduleOffStopsNothing) {
    Wheel wheel(NIGHT);
    wheel.run(at(15, 18, 0), at(15, 23, 0));
    EXPECT_EQ(wheel.save({false, {19, 0}, {9, 0}}, at(15, 23, 0, 30)), Action::None);
    // Passes both the 09:00 end and the 19:00 start with the schedule off; neither may leave a
    // trace in the log.
    wheel.run(at(15, 23, 1), at(16, 20, 0));
    EXPECT_TRUE(wheel.measuring);
    EXPECT_EQ(wheel.log, Log{"start 12/15 19:00"});
    // Turned on again outside the periods: the measurement goes on as one by hand.
    EXPECT_EQ(wheel.save({true, {1, 0}, {2, 0}}, at(16, 20, 1)), Action::None);
    EXPECT_EQ(wheel.suffix(at(16, 20, 1)), "");
}

TEST_F(NightScheduleTest, ASummerTimeChangeShortensOrLengthensThatNight) {
    // Takes the place of the fixture's Japan for this test, which needs a zone with summer time.
    TimeZone germany(GERMANY);
    using namespace std::chrono;
    struct Case {
        sys_days night;  // the date of the clock change, at 02:00 or 03:00
        Log log;
        // The time that really passes between start and stop. 01:00 to 05:00 is four hours on the
        // clock: in March an hour is skipped, which leaves 3, and in October one is repeated,
        // which makes 5.
        hours length;
    };
    const Case cases[] = {
        {sys_days(year{2026} / March / 29), {"start 03/29 01:00", "stop 03/29 05:00"}, 3h},
        {sys_days(year{2026} / October / 25), {"start 10/25 01:00", "stop 10/25 05:00"}, 5h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_local_time(c.night, "%m/%d"));
        Wheel wheel({true, {1, 0}, {5, 0}});
        std::vector<WallTime> changes;
        // `night` is midnight UTC, so 12 hours on each side cover exactly one 01:00 and one 05:00
        // in Germany. The steps are real minutes, also where the local clock jumps or repeats an
        // hour.
        for (WallTime now = c.night - 12h; now <= c.night + 12h; now += 1min) {
            if (wheel.tick(now) != Action::None)
                changes.push_back(now);
            if (wheel.measuring) {
                ASSERT_EQ(wheel.suffix(now), " | 終了予定: 05:00");
            }
        }
        EXPECT_EQ(wheel.log, c.log);
        // The log gives local times alone and cannot show the length, so the instants are kept
        // too. There must be two of them before they are subtracted.
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[1] - changes[0], c.length);
    }
}

TEST_F(NightScheduleTest, AClockStepForwardIsTakenWhereItLands) {
    // Idle, over a whole period: nothing is caught up.
    Wheel idle(NIGHT);
    EXPECT_EQ(idle.tick(at(15, 18, 0)), Action::None);
    // The step goes from 18:00 to 10:00 the next day, over the whole night: neither its start nor
    // its stop is made up for.
    EXPECT_EQ(idle.tick(at(16, 10, 0)), Action::None);
    EXPECT_EQ(idle.suffix(at(16, 10, 0)), " | 次の測定: 19:00");

    // Measuring, out of its period: one stop.
    Wheel out(NIGHT);
    out.run(at(15, 18, 0), at(15, 23, 0));
    // The first update after the step finds the period over, so the stop is logged at 10:00, where
    // the clock landed, and not at 09:00.
    out.run(at(16, 10, 0), at(16, 12, 0));
    EXPECT_EQ(out.log, (Log{"start 12/15 19:00", "stop 12/16 10:00"}));

    // Measuring, into the next night's period: it runs on to that period's end.
    Wheel next(NIGHT);
    next.run(at(15, 18, 0), at(15, 23, 0));
    // 24 hours on, the wheel measures within a period other than the one it started in. It is
    // taken into that one without a stop and a new start.
    EXPECT_EQ(next.tick(at(16, 23, 0)), Action::None);
    EXPECT_EQ(next.suffix(at(16, 23, 0)), " | 終了予定: 09:00");
    next.run(at(16, 23, 1), at(17, 10, 0));
    EXPECT_EQ(next.log, (Log{"start 12/15 19:00", "stop 12/17 09:00"}));

    // Stopped by hand, then forward within the same period: the stop holds; into the next
    // period: it starts.
    Wheel held(NIGHT);
    held.run(at(15, 18, 0), at(15, 20, 0));
    held.stop_by_hand(at(15, 20, 0, 30));
    // 03:00 still belongs to the period that began on the 15th at 19:00, the one the stop by hand
    // was made in.
    EXPECT_EQ(held.tick(at(16, 3, 0)), Action::None);
    EXPECT_EQ(held.tick(at(16, 23, 0)), Action::Start);
}

TEST_F(NightScheduleTest, AClockStepBackIsTakenWhereItLands) {
    // Measuring, back before its period: it stops, and starts again at the start time.
    Wheel before(NIGHT);
    before.run(at(15, 18, 0), at(15, 23, 0));
    // Eight hours back, to 15:00: the wheel is now outside any period and stops at once. The same
    // evening's 19:00 then comes a second time and counts as a new start.
    before.run(at(15, 15, 0), at(15, 20, 0));
    EXPECT_EQ(before.log, (Log{"start 12/15 19:00", "stop 12/15 15:00", "start 12/15 19:00"}));

    // Measuring, back within its period: it runs on.
    Wheel within(NIGHT);
    within.run(at(15, 18, 0), at(15, 23, 0));
    within.run(at(15, 20, 0), at(16, 10, 0));
    EXPECT_EQ(within.log, (Log{"start 12/15 19:00", "stop 12/16 09:00"}));

    // Stopped by hand, back within the period: the stop holds; back before the period: the
    // start time comes again and starts it.
    Wheel held(NIGHT);
    held.run(at(15, 18, 0), at(15, 22, 0));
    held.stop_by_hand(at(15, 22, 0, 30));
    EXPECT_EQ(held.tick(at(15, 20, 0)), Action::None);
    // By beginning at 18:00 the clock leaves the period the stop was made in, so that stop no
    // longer holds when 19:00 comes again.
    held.run(at(15, 18, 0), at(15, 19, 30));
    EXPECT_EQ(held.log, (Log{"start 12/15 19:00", "hand stop 12/15 22:00", "start 12/15 19:00"}));

    // Back more than CLOCK_STEP into the period just ended: where the clock lands, the wheel
    // measures.
    Wheel ended(NIGHT);
    // Starts at 08:00, already within the period, and stops at its end, so the wheel is idle when
    // the clock goes back.
    ended.run(at(16, 8, 0), at(16, 9, 0));
    // Six minutes back, from 09:00 to 08:54, count as a clock set anew; the five minutes from
    // 09:01 to 08:56 in the next test count as a correction.
    EXPECT_EQ(ended.tick(at(16, 8, 54)), Action::Start);
}

TEST_F(NightScheduleTest, AClockCorrectionBackOfAFewMinutesUndoesNothing) {
    // The stop at the end of the period is not followed by a restart, and the stop by hand
    // just after a start time is not undone.
    Wheel end(NIGHT);
    end.run(at(16, 8, 0), at(16, 9, 1));
    // 08:56 lies within the period again and the wheel is idle, which would otherwise call for a
    // start. The 09:00 that follows is passed without a second stop.
    end.run(at(16, 8, 56), at(16, 9, 30));
    EXPECT_EQ(end.log, (Log{"start 12/16 08:00", "stop 12/16 09:00"}));

    Wheel start(NIGHT);
    start.run(at(15, 18, 50), at(15, 19, 2));
    start.stop_by_hand(at(15, 19, 2, 30));
    // Four and a half minutes back, to before the start time. 19:00 is passed a second time and
    // must not count as the next start, or the stop by hand would be lost.
    start.run(at(15, 18, 58), at(15, 19, 30));
    EXPECT_EQ(start.log, (Log{"start 12/15 19:00", "hand stop 12/15 19:02"}));
    EXPECT_EQ(start.suffix(at(15, 18, 58)), " | 次の測定: 19:00");
}

TEST_F(NightScheduleTest, StatusSuffixes) {
    struct Case {
        const char* name;
        ScheduleSettings settings;
        WallTime now;
        bool measuring;
        std::string suffix;
    };
    // None of the cases is idle within its period, so each must answer the single update with no
    // action. Equal times make a period without length: nothing is ever due and no next start is
    // named.
    const Case cases[] = {
        {"off, idle", {false, {19, 0}, {9, 0}}, at(15, 12, 0), false, ""},
        {"off, measuring", {false, {19, 0}, {9, 0}}, at(15, 23, 0), true, ""},
        {"idle before the period", NIGHT, at(15, 12, 0), false, " | 次の測定: 19:00"},
        {"idle after midnight",
         {true, {1, 30}, {5, 0}},
         at(15, 23, 0),
         false,
         " | 次の測定: 01:30"},
        {"scheduled", {true, {7, 5}, {8, 45}}, at(15, 8, 0), true, " | 終了予定: 08:45"},
        {"by hand outside", NIGHT, at(15, 12, 0), true, ""},
        {"equal times never measure", {true, {19, 0}, {19, 0}}, at(15, 12, 0), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wheel wheel(c.settings);
        // Set before the first update, so the case within its period is adopted and shows its end
        // although the schedule never started it.
        wheel.measuring = c.measuring;
        EXPECT_EQ(wheel.tick(c.now), Action::None);
        EXPECT_EQ(wheel.suffix(c.now), c.suffix);
    }
}

}  // namespace
}  // namespace velkarin
