#include "core/wheel/wheel_settings.h"

namespace velkarin {

FrameSettings frame_settings_from(const SettingsValues& values) {
    return {
        .sensor_size_px = values.sensor_size_px,
        .threshold = values.threshold,
        .detect_mode = values.detect_mode,
        .use_dilation = values.use_dilation,
        .min_area_ratio = values.min_area_ratio,
        .min_blob_area = values.min_blob_area,
        .min_interval_ms = values.min_interval_ms,
        .marker_count = values.marker_count,
        .wheel_diameter_cm = values.wheel_diameter_cm,
        .test_mode = values.test_mode,
        .show_fps = values.show_fps,
    };
}

}  // namespace velkarin
