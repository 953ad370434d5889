/*
 * Implements Timer on a QTimer held by value, so destroying a Timer also drops a shot still
 * waiting; the factory hands callback and precision straight to it.
 */
#include "windows/main/qt_timer.h"

#include <QTimer>
#include <utility>

namespace velkarin {

namespace {

class QtTimer : public Timer {
public:
    QtTimer(std::function<void()> on_fire, TimerPrecision precision) {
        timer_.setSingleShot(true);
        timer_.setTimerType(precision == TimerPrecision::Precise ? Qt::PreciseTimer
                                                                 : Qt::CoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(on_fire));
    }
    // Starting again while a shot is pending restarts the wait with the new delay, so one callback
    // follows, not two.
    void start(std::chrono::milliseconds delay) override { timer_.start(delay); }
    void stop() override { timer_.stop(); }
    bool pending() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace

TimerFactory qt_timers() {
    return [](std::function<void()> on_fire, TimerPrecision precision) -> std::unique_ptr<Timer> {
        return std::make_unique<QtTimer>(std::move(on_fire), precision);
    };
}

}  // namespace velkarin
