#pragma once

class QApplication;

namespace velkarin {

// The program's fixed appearance: Fusion style, a dark palette and the blue theme's accent.
// Applied once at start-up, before any window exists.
void apply_look_and_feel(QApplication& app);

}  // namespace velkarin
