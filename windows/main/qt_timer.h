#pragma once

#include "core/wheel/timer.h"

namespace velkarin {

// Timers on Qt's event loop of the calling thread (the GUI thread): each fires on that thread.
TimerFactory qt_timers();

}  // namespace velkarin
