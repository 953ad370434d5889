#include "frame_settings.h"

namespace velkarin {

FrameSettings frame_settings_from(const SettingsMap& settings) {
    FrameSettings s;
    s.sensor_size_px = setting_int(settings, "sensor_size_px");
    s.threshold = setting_int(settings, "threshold");
    s.detect_mode = setting_text(settings, "detect_mode");
    s.use_dilation = setting_bool(settings, "use_dilation");
    s.min_area_ratio = setting_int(settings, "min_area_ratio");
    s.min_blob_area = setting_int(settings, "min_blob_area");
    s.min_interval_ms = setting_int(settings, "min_interval_ms");
    s.marker_count = setting_int(settings, "marker_count");
    s.wheel_diameter_cm = setting_double(settings, "wheel_diameter_cm");
    s.test_mode = setting_bool(settings, "test_mode");
    s.show_fps = setting_bool(settings, "show_fps");
    return s;
}

}  // namespace velkarin
