#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/end_signals.h"

namespace velkarin {

// Ends the process the way closing the main window does, whatever asks for it: a signal or a
// console control event (EndSignals), the application quitting (aboutToQuit, which Qt also
// runs synchronously when the desktop session ends on Windows). When the session manager asks
// the program to save its data before a logout, the gains are saved as a record without
// quitting, since the logout may still be cancelled. Made by main() right after the
// application object, so that a request during the window's construction waits in the pipe
// until the event loop runs; destroyed before the window. GUI thread.
class ProcessEnd : public QObject {
public:
    ProcessEnd();
    // From now on requests go to the program: `close` ends it the way closing its window
    // does, `save` saves its unsaved gains without ending it. Both must stay callable while
    // this object lives.
    void attach(std::function<void()> close, std::function<void()> save);

private:
    // Closes the window's way; a request that comes before the window is attached (from a
    // nested event loop while the window is built) waits for it.
    void _close();

    std::function<void()> close_;
    std::function<void()> save_;
    bool close_requested_ = false;
    EndSignals signals_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velkarin
