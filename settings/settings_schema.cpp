/*
 * Describes each setting by one SCHEMA row and judges values by that row. setting_value finds the
 * row by key and passes the stored value to usable_value, which accepts it, converts it or returns
 * nothing; in the last case default_value supplies the answer. SCHEMA is constant and lives for
 * the whole run, so the span and the references handed out stay valid. A new setting needs a row
 * here, or setting_spec throws for its key.
 */
#include "settings_schema.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velkarin {

namespace {

constexpr SettingSpec text_key(std::string_view key, std::string_view default_text) {
    return {key, SettingKind::Text, default_text, 0.0, false, ANY_DECIMAL, std::nullopt};
}
// `valid` limits what usable_value accepts, whereas `slider` is just carried in the row: a
// threshold of 300 lies outside its slider range of 0 to 255 and is still usable.
constexpr SettingSpec integer_key(std::string_view key, int default_number,
                                  NumberRange valid = ANY_INT,
                                  std::optional<NumberRange> slider = std::nullopt) {
    return {key, SettingKind::Integer, {}, double(default_number), false, valid, slider};
}
constexpr SettingSpec decimal_key(std::string_view key, double default_number) {
    return {key, SettingKind::Decimal, {}, default_number, false, ANY_DECIMAL, std::nullopt};
}
constexpr SettingSpec truth_key(std::string_view key, bool default_truth) {
    return {key, SettingKind::Truth, {}, 0.0, default_truth, ANY_DECIMAL, std::nullopt};
}

constexpr NumberRange PERCENT{0, 100};

// The settings, in file order.
constexpr std::array SCHEMA = {
    text_key("connection_mode", "tapo"),
    text_key("tapo_ip", ""),
    text_key("tapo_user", "admin"),
    text_key("tapo_password", ""),
    text_key("custom_url", "0"),
    text_key("rtsp_transport", "tcp"),
    decimal_key("wheel_diameter_cm", 40.0),
    integer_key("marker_count", 2),
    integer_key("sensor_size_px", 150, {1, INT_MAX}),
    integer_key("min_interval_ms", 30, ANY_INT, PERCENT),
    integer_key("min_blob_area", 50, {0, INT_MAX}),
    integer_key("min_area_ratio", 5, ANY_INT, PERCENT),
    integer_key("threshold", 200, ANY_INT, NumberRange{0, 255}),
    text_key("detect_mode", "reflective"),
    truth_key("test_mode", false),
    truth_key("show_fps", false),
    truth_key("high_quality_resize", false),
    truth_key("use_dilation", false),
    truth_key("auto_reconnect", false),
};

}  // namespace

std::span<const SettingSpec> settings_schema() {
    return SCHEMA;
}

const SettingSpec& setting_spec(std::string_view key) {
    for (const SettingSpec& spec : SCHEMA)
        if (spec.key == key)
            return spec;
    throw std::out_of_range("no setting named " + std::string(key));
}

SettingsMap default_value(const SettingSpec& spec) {
    switch (spec.kind) {
        case SettingKind::Text:
            return std::string(spec.default_text);
        // The row keeps the number as a double, which holds an int exactly; the cast makes the
        // JSON value an integer, 200 and not 200.0.
        case SettingKind::Integer:
            return static_cast<int>(spec.default_number);
        case SettingKind::Decimal:
            return spec.default_number;
        case SettingKind::Truth:
            return spec.default_truth;
    }
    return nullptr;
}

std::optional<SettingsMap> usable_value(const SettingSpec& spec, const SettingsMap& value) {
    switch (spec.kind) {
        case SettingKind::Text:
            if (value.is_string())
                return value;
            return std::nullopt;
        case SettingKind::Truth:
            if (value.is_boolean())
                return value;
            return std::nullopt;
        case SettingKind::Integer:
        case SettingKind::Decimal:
            break;
    }
    if (!value.is_number())
        return std::nullopt;
    // Every integer the valid ranges admit is exactly a double, and one beyond them stays
    // beyond them as a double.
    const double d = value.get<double>();
    if (!std::isfinite(d) || !spec.valid.contains(d))
        return std::nullopt;
    if (spec.kind == SettingKind::Decimal)
        return value;
    // The range check has already bounded the number, so the cast loses nothing as long as the
    // row's `valid` stays within int.
    if (value.is_number_integer())
        return SettingsMap(static_cast<int>(value.get<std::int64_t>()));
    // A decimal without a fraction passes as an integer: 30.0 becomes 30, while 30.5 truncates to
    // 30, differs and is refused.
    if (std::trunc(d) != d)
        return std::nullopt;
    return SettingsMap(static_cast<int>(d));
}

// The row is looked up first, so an unknown key throws whatever the map holds. A sensor_size_px of
// 0 falls outside its range, which starts at 1, and yields the default 150.
SettingsMap setting_value(const SettingsMap& settings, std::string_view key) {
    const SettingSpec& spec = setting_spec(key);
    if (settings.is_object()) {
        if (const auto it = settings.find(key); it != settings.end())
            if (std::optional<SettingsMap> usable = usable_value(spec, *it))
                return *std::move(usable);
    }
    return default_value(spec);
}

}  // namespace velkarin
