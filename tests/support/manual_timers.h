#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/activity/activity_recorder.h"
#include "core/wheel/timer.h"
#include "core/wheel/wheel_clock.h"

namespace velkarin::testing {

// The clocks of a test, moved by hand: the counting, steady and wall clocks, and the monotonic
// clock of the activity minutes, all run together from their own origins, so that a frame's
// time on the steady clock is not its time on the counting clock. Used on the test's thread.
class ManualClock {
public:
    using Duration = std::chrono::microseconds;

    // At the start the counting clock reads COUNTING_ORIGIN_S seconds, the steady clock and the
    // monotonic one STEADY_ORIGIN and the wall clock `wall_origin`.
    static constexpr double COUNTING_ORIGIN_S = 1.0;
    static constexpr std::chrono::seconds STEADY_ORIGIN{50'000};

    explicit ManualClock(WallTime wall_origin) : wall_origin_(wall_origin) {}

    // Time since the start.
    Duration elapsed() const { return elapsed_; }
    double seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
    // Moves the clock to `elapsed` since the start; never back. ManualTimers moves it.
    void move_to(Duration elapsed) {
        EXPECT_GE(elapsed, elapsed_) << "the clock never goes back";
        elapsed_ = std::max(elapsed, elapsed_);
    }

    CountingTime counting() const { return {COUNTING_ORIGIN_S + seconds()}; }
    SteadyTime steady() const {
        return {std::chrono::duration<double>(STEADY_ORIGIN + elapsed_).count()};
    }
    WallTime wall() const {
        return wall_origin_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
    }
    std::chrono::steady_clock::time_point monotonic() const {
        return std::chrono::steady_clock::time_point(STEADY_ORIGIN + elapsed_);
    }

    // The clocks of a wheel and of its activity minutes (of 60 s), reading this clock, which
    // must outlive them.
    WheelClocks wheel_clocks() const {
        return {[this] { return counting(); }, [this] { return steady(); },
                [this] { return wall(); }};
    }
    ActivityTiming activity_timing() const {
        return {[this] { return wall(); }, [this] { return monotonic(); },
                std::chrono::seconds(60)};
    }

private:
    WallTime wall_origin_;
    Duration elapsed_{0};
};

// Timers fired by hand on a ManualClock: advance() moves the clock and fires each timer as it
// falls due. The timers it makes must not outlive it. Used on the test's thread.
class ManualTimers {
public:
    explicit ManualTimers(ManualClock& clock) : clock_(clock) {}
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;
    ~ManualTimers() { EXPECT_TRUE(timers_.empty()) << "a timer outlived its factory"; }

    TimerFactory factory() {
        return [this](std::function<void()> on_fire, TimerPrecision) -> std::unique_ptr<Timer> {
            return std::make_unique<ManualTimer>(*this, std::move(on_fire));
        };
    }

    // Moves the clock `seconds` forward (to the microsecond), firing on the way every timer
    // that falls due, earliest first (of those due at the same moment, the one armed first),
    // each with the clock at its due time. A timer armed again from its callback fires again
    // when it falls due within the advance.
    void advance(double seconds) {
        const ManualClock::Duration until =
            clock_.elapsed() + ManualClock::Duration(std::llround(seconds * 1e6));
        while (ManualTimer* next = _next_due(until)) {
            clock_.move_to(next->due_);
            next->armed_ = false;
            next->on_fire_();
        }
        clock_.move_to(until);
    }

private:
    class ManualTimer : public Timer {
    public:
        ManualTimer(ManualTimers& owner, std::function<void()> on_fire)
            : owner_(owner), on_fire_(std::move(on_fire)) {
            owner_.timers_.push_back(this);
        }
        ~ManualTimer() override { std::erase(owner_.timers_, this); }
        void start(std::chrono::milliseconds delay) override {
            armed_ = true;
            due_ = owner_.clock_.elapsed() + delay;
            order_ = ++owner_.arms_;
        }
        void stop() override { armed_ = false; }
        bool pending() const override { return armed_; }

    private:
        friend class ManualTimers;
        ManualTimers& owner_;
        std::function<void()> on_fire_;
        bool armed_ = false;
        ManualClock::Duration due_{0};
        std::uint64_t order_ = 0;  // of its last arming among all the timers'
    };

    ManualTimer* _next_due(ManualClock::Duration until) {
        ManualTimer* next = nullptr;
        for (ManualTimer* timer : timers_) {
            if (!timer->armed_ || timer->due_ > until)
                continue;
            if (next == nullptr || timer->due_ < next->due_ ||
                (timer->due_ == next->due_ && timer->order_ < next->order_))
                next = timer;
        }
        return next;
    }

    ManualClock& clock_;
    std::vector<ManualTimer*> timers_;
    std::uint64_t arms_ = 0;
};

}  // namespace velkarin::testing
