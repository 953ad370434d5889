/*
 * Copies the settings map into a plain struct, reading each field by its key with the typed read
 * that fits the field, so that later code needs no map lookups.
 */
#include "frame_settings.h"

namespace velkarin {

// The key strings repeat those in the struct's default initialisers, so a renamed key has to
// change in both places.
FrameSettings frame_settings_from(const SettingsMap& settings) {
    // Every field is given, so no default is looked up.
    return {
        .sensor_size_px = setting_int(settings, "sensor_size_px"),
        .threshold = setting_int(settings, "threshold"),
        .detect_mode = setting_text(settings, "detect_mode"),
        .use_dilation = setting_bool(settings, "use_dilation"),
        .min_area_ratio = setting_int(settings, "min_area_ratio"),
        .min_blob_area = setting_int(settings, "min_blob_area"),
        .min_interval_ms = setting_int(settings, "min_interval_ms"),
        .marker_count = setting_int(settings, "marker_count"),
        .wheel_diameter_cm = setting_double(settings, "wheel_diameter_cm"),
        .test_mode = setting_bool(settings, "test_mode"),
        .show_fps = setting_bool(settings, "show_fps"),
    };
}

}  // namespace velkarin
