/*
 * Walks one outage through waiting and trying: lost() opens it, start_try() or start_try_early()
 * takes turns with try_failed(), and reset() ends it; step_ picks the delay while attempt_ counts
 * the tries.
 */
#include "core/wheel/reconnect_schedule.h"

#include <array>
#include <cassert>

namespace velkarin {

namespace {

constexpr std::array<double, 5> DELAYS_S = {2.0, 5.0, 10.0, 30.0, 60.0};

}  // namespace

double ReconnectSchedule::delay_s(int step) {
    if (step <= 0)
        return DELAYS_S.front();
    return step < static_cast<int>(DELAYS_S.size()) ? DELAYS_S[static_cast<std::size_t>(step)]
                                                    : DELAYS_S.back();
}

void ReconnectSchedule::lost(double now) {
    assert(state_ == State::Idle);
    state_ = State::Waiting;
    attempt_ = 1;
    step_ = 0;
    next_try_at_ = now + delay_s(step_);
}

void ReconnectSchedule::start_try() {
    assert(state_ == State::Waiting);
    state_ = State::Trying;
    next_try_at_ = 0.0;
}

void ReconnectSchedule::start_try_early() {
    start_try();
    // try_failed() raises this to 0, so the next wait is 2 s again, while attempt_ goes on
    // counting.
    step_ = -1;
}

void ReconnectSchedule::try_failed(double now) {
    assert(state_ == State::Trying);
    state_ = State::Waiting;
    ++attempt_;
    ++step_;
    next_try_at_ = now + delay_s(step_);
}

void ReconnectSchedule::reset() {
    *this = ReconnectSchedule();
}

}  // namespace velkarin
