#pragma once

namespace velkarin {

// When the tries of one outage start: the first 2 s after the connection was lost, each further
// one 5, 10, 30 and then 60 s after the previous try failed. Pure: times are seconds on the
// caller's clock, handed in. Used by ReconnectController on the GUI thread.
class ReconnectSchedule {
public:
    enum class State {
        Idle,     // no outage
        Waiting,  // a try is due at next_try_at()
        Trying,   // a try runs
    };

    // The wait before a try: `step` 0 is the first after the loss or after a restart, 1 the one
    // after the first failed try, and so on; 60 s from step 4 on.
    static double delay_s(int step);

    State state() const { return state_; }
    // Number of the waiting or running try within the outage, from 1; 0 while idle.
    int attempt() const { return attempt_; }
    // When the waiting try is due; 0 unless waiting.
    double next_try_at() const { return next_try_at_; }
    // The wait that led to next_try_at(); 0 unless waiting.
    double delay() const { return state_ == State::Waiting ? delay_s(step_) : 0.0; }

    // The connection was lost at `now`: try 1 waits for the first delay. Idle only.
    void lost(double now);
    // The waiting try starts. Waiting only.
    void start_try();
    // The waiting try starts ahead of its time, and the delays begin again from the first:
    // should it fail, the next try waits 2 s. Waiting only.
    void start_try_early();
    // The running try failed at `now`: the next try waits one step longer. Trying only.
    void try_failed(double now);
    // The outage is over (reconnected, given up or stopped): back to idle.
    void reset();

private:
    State state_ = State::Idle;
    int attempt_ = 0;
    int step_ = 0;
    double next_try_at_ = 0.0;
};

}  // namespace velkarin
