#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/automation/time_of_day.h"

namespace velkarin {

// The nightly schedule's settings as saved: schedule_enabled, schedule_start, schedule_end.
// The settings window saves only valid, different times (see schedule_error).
struct ScheduleSettings {
    bool enabled = false;
    TimeOfDay start{19, 0};
    TimeOfDay end{9, 0};

    bool operator==(const ScheduleSettings&) const = default;
};

// When one wheel's measurement starts and stops on its own: every day from `start` to `end` on
// the local wall clock, over midnight when start is later than end (19:00-09:00). A period's
// instants are its local times on its dates, so a summer-time change makes that night an hour
// shorter or longer. One object per wheel, on the GUI thread; the wall clock comes in as an
// argument, and the caller carries out each returned action at once (Start: the wheel starts;
// Stop: the wheel stops), before its next call.
//
// What the user gets:
// - In a period, a wheel that is not measuring starts: at the start time, or at once when the
//   program starts (or the schedule is saved, or the clock is set) within it.
// - A measurement that ends within its period, stopped by hand or ended by a failure, stays
//   stopped until the next start time: a camera that keeps failing is not restarted every
//   second, and a stop by hand is not undone.
// - A measurement running when a period begins, or started by hand within one, belongs to that
//   period: it stops at its end. One started by hand outside the periods runs until it is
//   stopped by hand, or until the end of a period that begins while it runs.
// - A saved change applies at once, as if the program had just started with it: it forgets a
//   stop by hand, starts an idle wheel within the new period and stops a measurement of the
//   schedule's outside it. Turning the schedule off stops nothing: a running measurement goes
//   on as one started by hand.
// - The wall clock is read where it lies now, never replayed: a step forward over a whole
//   period neither starts nor stops anything in between, and a measurement of the schedule
//   that finds itself outside its period after a step (forward or back) stops. A step back of
//   CLOCK_STEP or less is taken as a correction of the clock: the schedule waits until the
//   clock is back where it was, so a stop at the end of a period is not followed by a
//   restart. A stop by hand holds until a start time is reached, also after a step back
//   before its period's start.
//
// Why no hand_started: the schedule learns of a measurement started by hand from `measuring`
// at its next update, which adopts it when it runs within a period; only the moment of a stop
// by hand needs telling, so that a period beginning just before it does not restart it.
class NightSchedule {
public:
    using WallTime = std::chrono::system_clock::time_point;
    enum class Action { None, Start, Stop };

    static constexpr std::chrono::minutes CLOCK_STEP{5};

    explicit NightSchedule(ScheduleSettings settings);

    // About once a second, with the wall clock and whether the wheel measures now. Returns
    // what the wheel is to do now.
    Action update(WallTime now, bool measuring);
    // The user stopped the measurement at `now` (before or after the wheel's stop); not called
    // for a Stop that this object returned.
    void hand_stopped(WallTime now);
    // A saved change of the schedule, which applies at once (see above). Returns what the
    // wheel is to do now.
    Action settings_changed(ScheduleSettings settings, WallTime now, bool measuring);

    // The status line's tail: " | 次の測定: HH:MM" while the wheel is idle (the next start),
    // " | 終了予定: HH:MM" while a measurement of the schedule runs (its period's end), "" when
    // the schedule is off or a measurement started by hand runs outside the periods. Called
    // after update at the same `now`.
    std::string status_suffix(WallTime now, bool measuring) const;

private:
    struct Period {
        WallTime start;
        WallTime end;
    };

    bool _active() const;
    // `now`, or the latest time seen while `now` lies less than CLOCK_STEP before it.
    WallTime _effective(WallTime now) const;
    // Takes `now` as the latest time (see _effective) and returns the period it lies in. A
    // period whose start has come since the previous call ends the hold of a stop by hand.
    std::optional<Period> _observe(WallTime now);
    // The wheel's action in `period` (none: outside the periods).
    Action _act(const std::optional<Period>& period, bool measuring);
    std::optional<Period> _period_at(WallTime time) const;
    WallTime _next_start_after(WallTime time) const;

    ScheduleSettings settings_;
    std::optional<WallTime> latest_;
    // The period that the running measurement belongs to; stopped at its end.
    std::optional<Period> owned_;
    // The start of the period in which no measurement starts on its own any more.
    std::optional<WallTime> held_;
};

}  // namespace velkarin
