#pragma once

#include <string>

#include "settings/settings_map.h"

namespace velkarin {

// The settings that detection, counting and annotation use for one frame, read together from
// the settings map so that one frame never mixes values of two edits. A default-constructed
// one holds the keys' defaults.
struct FrameSettings {
    int sensor_size_px = setting_int(default_settings(), "sensor_size_px");
    int threshold = setting_int(default_settings(), "threshold");
    std::string detect_mode = setting_text(default_settings(), "detect_mode");
    bool use_dilation = setting_bool(default_settings(), "use_dilation");
    int min_area_ratio = setting_int(default_settings(), "min_area_ratio");
    int min_blob_area = setting_int(default_settings(), "min_blob_area");
    int min_interval_ms = setting_int(default_settings(), "min_interval_ms");
    int marker_count = setting_int(default_settings(), "marker_count");
    double wheel_diameter_cm = setting_double(default_settings(), "wheel_diameter_cm");
    bool test_mode = setting_bool(default_settings(), "test_mode");
    bool show_fps = setting_bool(default_settings(), "show_fps");
};

// Reads every field through the typed reads, which give a key's default for a missing,
// wrong-kind or out-of-range value. Called for every frame, on the display loop's thread.
FrameSettings frame_settings_from(const SettingsMap& settings);

}  // namespace velkarin
