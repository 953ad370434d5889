#pragma once

#include "core/automation/alert_rules.h"
#include "core/automation/night_schedule.h"
#include "core/detection/frame_settings.h"
#include "core/settings/settings_values.h"

namespace velkarin {

// The settings of one frame's detection, counting and annotation, taken from the settings'
// typed values. Pure, any thread: the main window calls it once per settings change on the GUI
// thread, the replay tool once at its start.
FrameSettings frame_settings_from(const SettingsValues& values);

// The nightly schedule as saved. A time that is not "HH:MM" (a file edited by hand) reads as
// its key's default; equal times leave the schedule off, since their period would be empty.
// Pure, any thread; the main window calls it once per settings change.
ScheduleSettings schedule_settings_from(const SettingsValues& values);

// The alerts' waits and the summary switch as saved. Pure, any thread.
AlertSettings alert_settings_from(const SettingsValues& values);

}  // namespace velkarin
