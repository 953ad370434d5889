#pragma once

#include <string>

#include "settings/settings_map.h"

namespace velkarin {

// The settings that detection, counting and annotation use for one frame, read together from
// the settings map so that one frame never mixes values of two edits.
struct FrameSettings {
    int sensor_size_px = 150;
    int threshold = 200;
    std::string detect_mode = "reflective";
    bool use_dilation = false;
    int min_area_ratio = 5;
    int min_blob_area = 50;
    int min_interval_ms = 30;
    int marker_count = 2;
    double wheel_diameter_cm = 40.0;
    bool test_mode = false;
    bool show_fps = false;
};

// Reads every field through the typed reads, which give a key's default for a missing,
// wrong-kind or out-of-range value.
FrameSettings frame_settings_from(const SettingsMap& settings);

}  // namespace velkarin
