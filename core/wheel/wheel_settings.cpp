/*
 * Turns the settings' values into the plain structs that detection, the nightly schedule and the
 * alerts take. The schedule's times are parsed from text and compared; the other values are copied
 * as they are.
 */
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

ScheduleSettings schedule_settings_from(const SettingsValues& values) {
    const SettingsValues defaults;
    const auto time = [](const std::string& text, const std::string& fallback) {
        // The fallback is parsed even when the text is readable, so both default times must
        // themselves parse.
        return parse_time_of_day(text).value_or(*parse_time_of_day(fallback));
    };
    ScheduleSettings schedule{values.schedule_enabled,
                              time(values.schedule_start, defaults.schedule_start),
                              time(values.schedule_end, defaults.schedule_end)};
    // Compared after the fallback, so an unreadable start also turns the schedule off when the end
    // equals the default start.
    if (schedule.start == schedule.end)
        schedule.enabled = false;
    return schedule;
}

AlertSettings alert_settings_from(const SettingsValues& values) {
    return {values.alert_no_picture_min, values.alert_no_turn_h, values.alert_summary};
}

}  // namespace velkarin
