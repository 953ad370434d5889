#pragma once

#include <string>

namespace velkarin {

// The settings that detection, counting and annotation use for one frame, taken together so
// that one frame never mixes values of two edits. A default-constructed one holds the settings'
// defaults (a test of the wheel settings keeps them equal to the schema's). The application
// fills it with frame_settings_from (wheel/wheel_settings.h).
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

    bool operator==(const FrameSettings&) const = default;
};

}  // namespace velkarin
