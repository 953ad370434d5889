#pragma once

#include <memory>

namespace velkarin {

// Keeps the computer from going to sleep on idle while a measurement runs. The window holds
// one and calls hold() when measuring starts and release() when it stops, both on the GUI
// thread. Neither call waits for the system, and neither fails: where the system cannot keep
// the computer awake, one console line says why and the measurement goes on.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // Asks the system to keep the computer awake; a second call while held does nothing.
    virtual void hold() = 0;
    // Lets the computer sleep again; does nothing when not held. The destructor releases too.
    virtual void release() = 0;
};

// The platform's inhibitor, picked at compile time: a logind inhibitor lock on the system bus
// (Linux, platform/logind_sleep_inhibitor.h), the thread's execution state (Windows). Linux
// needs a QCoreApplication for the replies to arrive.
std::unique_ptr<SleepInhibitor> make_sleep_inhibitor();

}  // namespace velkarin
