#pragma once

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace velkarin {

// What a key holds.
enum class SettingKind { Text, Integer, Decimal, Truth };

// A closed range of numbers.
struct NumberRange {
    double min;
    double max;
    constexpr bool contains(double v) const { return v >= min && v <= max; }
};

// Every int, the widest valid range of an integer key.
inline constexpr NumberRange ANY_INT{INT_MIN, INT_MAX};
// Every finite double, the widest valid range of a decimal key.
inline constexpr NumberRange ANY_DECIMAL{-1.7976931348623157e308, 1.7976931348623157e308};
// The narrower ranges of the rows below.
inline constexpr NumberRange AT_LEAST_ONE{1, INT_MAX};
inline constexpr NumberRange NOT_NEGATIVE{0, INT_MAX};
inline constexpr NumberRange PERCENT{0, 100};
inline constexpr NumberRange PIXEL_LEVEL{0, 255};
// Minutes in a day, hours in two days: how long an alert waits at most.
inline constexpr NumberRange DAY_MINUTES{0, 1440};
inline constexpr NumberRange TWO_DAYS_HOURS{0, 48};
// The ports a program may listen on without privileges.
inline constexpr NumberRange USER_PORT{1024, 65535};

// The C++ types of a kind: `Value` of the key's member in SettingsValues, `Default` of its
// default in the rows below.
template <SettingKind K>
struct SettingTypes;
template <>
struct SettingTypes<SettingKind::Text> {
    using Value = std::string;
    using Default = std::string_view;
};
template <>
struct SettingTypes<SettingKind::Integer> {
    using Value = int;
    using Default = int;
};
template <>
struct SettingTypes<SettingKind::Decimal> {
    using Value = double;
    using Default = double;
};
template <>
struct SettingTypes<SettingKind::Truth> {
    using Value = bool;
    using Default = bool;
};
template <SettingKind K>
using SettingValue = typename SettingTypes<K>::Value;

// Every key of the settings map, declared once, in the order of the settings file:
// X(key, kind, default, valid range, slider range or std::nullopt). A stored value outside the
// valid range reads as the default (Text and Truth keys take the widest range, which they do
// not use); the keys that the settings window sets with a slider name the slider's range (a
// valid value outside it is used as it is). The schema (settings_schema.cpp) and the typed
// values (settings_values.h) are made of this list; a key that is not in it has no member, so a
// mistyped key does not compile.
#define VELKARIN_SETTING_ROWS(X)                                    \
    X(connection_mode, Text, "tapo", ANY_DECIMAL, std::nullopt)     \
    X(tapo_ip, Text, "", ANY_DECIMAL, std::nullopt)                 \
    X(tapo_user, Text, "admin", ANY_DECIMAL, std::nullopt)          \
    X(tapo_password, Text, "", ANY_DECIMAL, std::nullopt)           \
    X(custom_url, Text, "0", ANY_DECIMAL, std::nullopt)             \
    X(rtsp_transport, Text, "tcp", ANY_DECIMAL, std::nullopt)       \
    X(wheel_diameter_cm, Decimal, 40.0, ANY_DECIMAL, std::nullopt)  \
    X(marker_count, Integer, 2, ANY_INT, std::nullopt)              \
    X(sensor_size_px, Integer, 150, AT_LEAST_ONE, std::nullopt)     \
    X(min_interval_ms, Integer, 30, ANY_INT, PERCENT)               \
    X(min_blob_area, Integer, 50, NOT_NEGATIVE, std::nullopt)       \
    X(min_area_ratio, Integer, 5, ANY_INT, PERCENT)                 \
    X(threshold, Integer, 200, ANY_INT, PIXEL_LEVEL)                \
    X(detect_mode, Text, "reflective", ANY_DECIMAL, std::nullopt)   \
    X(test_mode, Truth, false, ANY_DECIMAL, std::nullopt)           \
    X(show_fps, Truth, false, ANY_DECIMAL, std::nullopt)            \
    X(high_quality_resize, Truth, false, ANY_DECIMAL, std::nullopt) \
    X(use_dilation, Truth, false, ANY_DECIMAL, std::nullopt)        \
    X(auto_reconnect, Truth, false, ANY_DECIMAL, std::nullopt)      \
    X(start_on_launch, Truth, false, ANY_DECIMAL, std::nullopt)     \
    X(schedule_enabled, Truth, false, ANY_DECIMAL, std::nullopt)    \
    X(schedule_start, Text, "19:00", ANY_DECIMAL, std::nullopt)     \
    X(schedule_end, Text, "09:00", ANY_DECIMAL, std::nullopt)       \
    X(keep_in_tray, Truth, false, ANY_DECIMAL, std::nullopt)        \
    X(alert_no_picture_min, Integer, 10, DAY_MINUTES, std::nullopt) \
    X(alert_no_turn_h, Integer, 3, TWO_DAYS_HOURS, std::nullopt)    \
    X(alert_summary, Truth, true, ANY_DECIMAL, std::nullopt)        \
    X(web_enabled, Truth, false, ANY_DECIMAL, std::nullopt)         \
    X(web_port, Integer, 8765, USER_PORT, std::nullopt)             \
    X(web_address, Text, "", ANY_DECIMAL, std::nullopt)

}  // namespace velkarin
