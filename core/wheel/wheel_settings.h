#pragma once

#include "core/detection/frame_settings.h"
#include "core/settings/settings_values.h"

namespace velkarin {

// The settings of one frame's detection, counting and annotation, taken from the settings'
// typed values. Pure, any thread: the main window calls it once per settings change on the GUI
// thread, the replay tool once at its start.
FrameSettings frame_settings_from(const SettingsValues& values);

}  // namespace velkarin
