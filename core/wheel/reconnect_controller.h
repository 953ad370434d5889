#pragma once

#include <functional>
#include <optional>

#include "core/wheel/reconnect_schedule.h"

namespace velkarin {

// The outages of one measurement.
struct OutageSummary {
    int outages = 0;       // connections lost and retried
    double seconds = 0.0;  // their length, from the loss to the first picture or the stop
};

// Decides what a lost connection does to a measurement when automatic reconnection is wanted:
// report it as a failure (the measurement ends), or wait and retry on the schedule until a
// picture comes back or the user stops. Keeps the outages of the running measurement. Qt-free;
// the wheel owns one, calls it on the GUI thread and carries out what it answers.
class ReconnectController {
public:
    using Clock = std::function<double()>;
    // A single-shot timer on the GUI thread that calls retry_due() when it fires. `start`
    // replaces a pending shot.
    struct RetryTimer {
        std::function<void(double delay_s)> start;
        std::function<void()> cancel;
    };

    // What a capture failure leads to.
    enum class Failure {
        Report,          // as without reconnection: the failure is shown, a measurement ends
        Lost,            // an outage begins: save the gains, show the wait, retry later
        TryFailed,       // a try of the running outage failed: show the wait for the next
        AlreadyWaiting,  // reported before and waiting already: nothing to do
    };

    // `clock` gives seconds that never step back (the counting clock); `timer` must fire on
    // the GUI thread.
    ReconnectController(Clock clock, RetryTimer timer);

    // A measurement starts: the outages of the previous one are forgotten. `unattended`: the
    // program started it with nobody at the screen, so every failure is retried, the one before
    // the first picture too, with or without automatic reconnection.
    void measurement_started(bool unattended = false);
    // The measurement stops (or ends after a reported failure): a running outage ends here and
    // counts; the timer is cancelled. summary() keeps the outages until the next start.
    void measurement_stopped();

    // The capture worker reported a failure. Retrying needs a running measurement and, unless
    // it is unattended, `auto_reconnect` and at least one picture of it, so a wrong address or
    // password, which fails before the first picture, is reported to the user at the screen.
    Failure connection_failed(bool measuring, bool auto_reconnect);

    // A picture of the measurement is about to be processed. Returns the length in seconds of
    // the outage that it ends, or nothing.
    std::optional<double> picture_arrived();

    // The retry timer fired: true when the waiting try is to start now.
    bool retry_due();
    // The settings window was opened or the settings saved: true when a try is to start at
    // once with the current settings (only while waiting); the delays then begin again.
    bool settings_changed();
    // The running measurement goes on with another camera: until its first picture, a failure
    // is reported as a failure before the first picture is. During an outage the outage's
    // tries go on as they are.
    void camera_replaced() {
        if (schedule_.state() == ReconnectSchedule::State::Idle)
            had_picture_ = false;
    }

    // Whether the running measurement has had a picture (of its current camera).
    bool had_picture() const { return had_picture_; }
    const ReconnectSchedule& schedule() const { return schedule_; }
    const OutageSummary& summary() const { return summary_; }

private:
    // Ends the running outage: its length counts, the timer is cancelled.
    double end_outage();

    Clock clock_;
    RetryTimer timer_;
    ReconnectSchedule schedule_;
    OutageSummary summary_;
    bool had_picture_ = false;
    bool unattended_ = false;
    double outage_start_ = 0.0;
};

}  // namespace velkarin
