#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "app/end_signals.h"

namespace velkarin {

class MainApp;

// Ends the process the way closing the main window does, whatever asks for it: a signal or a
// console control event (EndSignals), the application quitting (aboutToQuit, which Qt also
// runs synchronously when the desktop session ends on Windows). When the session manager asks
// the program to save its data before a logout, the gains are saved as a record without
// quitting, since the logout may still be cancelled. Made by main() after the window and
// destroyed before it; GUI thread.
class ProcessEnd : public QObject {
public:
    explicit ProcessEnd(MainApp& window);

private:
    MainApp& window_;
    EndSignals signals_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velkarin
