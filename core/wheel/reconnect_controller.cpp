/*
 * Turns capture failures and arriving pictures into steps of a ReconnectSchedule, whose state
 * decides each answer. A first failure opens an outage and starts the timer; retry_due or
 * settings_changed moves from waiting to trying, and a failed try goes back to waiting. A picture,
 * a stop or a new start closes the outage through end_outage.
 */
#include "core/wheel/reconnect_controller.h"

#include <utility>

namespace velkarin {

ReconnectController::ReconnectController(Clock clock, RetryTimer timer)
    : clock_(std::move(clock)), timer_(std::move(timer)) {}

void ReconnectController::measurement_started(bool unattended) {
    // This must come before the summary is cleared, since end_outage adds the old outage's seconds
    // to it.
    if (schedule_.state() != ReconnectSchedule::State::Idle)
        end_outage();
    summary_ = {};
    had_picture_ = false;
    unattended_ = unattended;
}

void ReconnectController::measurement_stopped() {
    if (schedule_.state() != ReconnectSchedule::State::Idle)
        end_outage();
    had_picture_ = false;
    unattended_ = false;
}

ReconnectController::Failure ReconnectController::connection_failed(bool measuring,
                                                                    bool auto_reconnect) {
    // An unattended measurement skips both the setting and the need for an earlier picture, but
    // never the need to be measuring.
    if (!measuring || (!unattended_ && (!auto_reconnect || !had_picture_)))
        return Failure::Report;
    const double now = clock_();
    switch (schedule_.state()) {
        case ReconnectSchedule::State::Idle:
            ++summary_.outages;
            outage_start_ = now;
            schedule_.lost(now);
            timer_.start(schedule_.delay());
            return Failure::Lost;
        // outage_start_ and the outage count stay untouched, so one outage spans all its failed
        // tries.
        case ReconnectSchedule::State::Trying:
            schedule_.try_failed(now);
            timer_.start(schedule_.delay());
            return Failure::TryFailed;
        case ReconnectSchedule::State::Waiting:
            break;
    }
    return Failure::AlreadyWaiting;
}

std::optional<double> ReconnectController::picture_arrived() {
    had_picture_ = true;
    if (schedule_.state() == ReconnectSchedule::State::Idle)
        return std::nullopt;
    return end_outage();
}

bool ReconnectController::retry_due() {
    if (schedule_.state() != ReconnectSchedule::State::Waiting)
        return false;
    schedule_.start_try();
    return true;
}

bool ReconnectController::settings_changed() {
    if (schedule_.state() != ReconnectSchedule::State::Waiting)
        return false;
    // The pending shot is cancelled because the try starts now instead of when the timer fires.
    timer_.cancel();
    schedule_.start_try_early();
    return true;
}

double ReconnectController::end_outage() {
    timer_.cancel();
    // An outage that began at 50 and ends at 80 adds 30 seconds, waits and tries included.
    const double seconds = clock_() - outage_start_;
    summary_.seconds += seconds;
    schedule_.reset();
    return seconds;
}

}  // namespace velkarin
