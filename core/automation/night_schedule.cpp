/*
 * Decides from the wall clock, and from whether the wheel measures, when to start or stop it. Each
 * event first passes its time through _observe, which keeps latest_ and finds the current period.
 * update and settings_changed then let _act weigh that period against two marks: owned_, the
 * period whose end stops the running measurement, and held_, the start of a period in which
 * nothing starts again.
 */
#include "core/automation/night_schedule.h"

#include "core/common/local_time.h"

namespace velkarin {

namespace {

std::string clock_text(std::chrono::system_clock::time_point time) {
    return format_local_time(time, "%H:%M");
}

}  // namespace

NightSchedule::NightSchedule(ScheduleSettings settings) : settings_(settings) {}

NightSchedule::Action NightSchedule::update(WallTime now, bool measuring) {
    const std::optional<Period> period = _observe(now);
    if (!_active())
        return Action::None;
    // _act sets owned_ as it returns Start, so the wheel has to be running by the next update;
    // otherwise this branch takes it for a failure and holds the period.
    if (owned_ && !measuring) {
        // Ended without the schedule (a failure): within its period, as if stopped by hand.
        if (period && period->start == owned_->start)
            held_ = owned_->start;
        owned_.reset();
    }
    return _act(period, measuring);
}

void NightSchedule::hand_stopped(WallTime now) {
    // Observing first makes a period that has just begun count as seen, so the next update does
    // not clear the hold set below.
    const std::optional<Period> period = _observe(now);
    owned_.reset();
    if (period)
        held_ = period->start;
}

NightSchedule::Action NightSchedule::settings_changed(ScheduleSettings settings, WallTime now,
                                                      bool measuring) {
    settings_ = settings;
    held_.reset();
    const std::optional<Period> period = _observe(now);
    if (!_active()) {
        owned_.reset();
        return Action::None;
    }
    return _act(period, measuring);
}

std::string NightSchedule::status_suffix(WallTime now, bool measuring) const {
    if (!_active())
        return "";
    if (measuring)
        return owned_ ? " | 終了予定: " + clock_text(owned_->end) : "";
    return " | 次の測定: " + clock_text(_next_start_after(_effective(now)));
}

bool NightSchedule::_active() const {
    return settings_.enabled && settings_.start != settings_.end;
}

NightSchedule::WallTime NightSchedule::_effective(WallTime now) const {
    // With 09:00 seen, a clock back at 08:57 still counts as 09:00, past the end of a 19:00-09:00
    // period; 08:50 is taken as it is.
    if (latest_ && now < *latest_ && *latest_ - now <= CLOCK_STEP)
        return *latest_;
    return now;
}

std::optional<NightSchedule::Period> NightSchedule::_observe(WallTime now) {
    const std::optional<WallTime> before = latest_;
    latest_ = _effective(now);
    std::optional<Period> period = _period_at(*latest_);
    if (period && before && period->start > *before)
        held_.reset();
    return period;
}

NightSchedule::Action NightSchedule::_act(const std::optional<Period>& period, bool measuring) {
    if (!period) {
        // A measurement begun by hand outside the periods has no owned_ and runs on; clearing
        // owned_ below makes Stop come once.
        const bool stop = owned_ && measuring;
        owned_.reset();
        return stop ? Action::Stop : Action::None;
    }
    if (measuring) {
        owned_ = period;
        return Action::None;
    }
    if (held_ == period->start)
        return Action::None;
    owned_ = period;
    return Action::Start;
}

std::optional<NightSchedule::Period> NightSchedule::_period_at(WallTime time) const {
    using namespace std::chrono;
    if (!_active())
        return std::nullopt;
    const sys_days today{local_date(time)};
    const days length{settings_.start < settings_.end ? 0 : 1};
    // Yesterday's period may still run: at 03:00 a 19:00-09:00 night began the day before, while
    // today's starts only at 19:00.
    for (const sys_days day : {today - days{1}, today}) {
        const Period period{local_instant(year_month_day{day}, settings_.start),
                            local_instant(year_month_day{day + length}, settings_.end)};
        if (period.start <= time && time < period.end)
            return period;
    }
    return std::nullopt;
}

NightSchedule::WallTime NightSchedule::_next_start_after(WallTime time) const {
    using namespace std::chrono;
    const sys_days today{local_date(time)};
    const WallTime start = local_instant(year_month_day{today}, settings_.start);
    return start > time ? start : local_instant(year_month_day{today + days{1}}, settings_.start);
}

}  // namespace velkarin
