/*
 * Supplies the default settings, lays the settings file over them and gives typed access to the
 * result. read_settings_file starts from a copy of default_settings and takes over the file's
 * values without checking their types; the typed readers check at the time of use and answer with
 * the default when a stored value has the wrong type. They therefore accept a map that is not even
 * an object, but the key itself must have a default. settings_file_text turns a map back into text
 * without the password.
 */
#include "settings_map.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/json_writer.h"
#include "common/text_file.h"

namespace velkarin {

namespace {

SettingsMap make_defaults() {
    SettingsMap d = SettingsMap::object();
    d["connection_mode"] = "tapo";
    d["tapo_ip"] = "";
    d["tapo_user"] = "admin";
    d["tapo_password"] = "";
    // Text although it looks like a number: setting_text reads the default as a std::string, which
    // throws on a JSON number.
    d["custom_url"] = "0";
    d["rtsp_transport"] = "tcp";
    d["wheel_diameter_cm"] = 40.0;
    d["marker_count"] = 2;
    d["sensor_size_px"] = 150;
    d["min_interval_ms"] = 30;
    d["min_blob_area"] = 50;
    d["min_area_ratio"] = 5;
    d["threshold"] = 200;
    d["detect_mode"] = "reflective";
    d["test_mode"] = false;
    d["show_fps"] = false;
    d["high_quality_resize"] = false;
    d["use_dilation"] = false;
    return d;
}

// The readers call this before they look at `settings`, so a key without a default throws even
// when the map holds a value for it.
const SettingsMap& default_value(std::string_view key) {
    const SettingsMap& defaults = default_settings();
    const auto it = defaults.find(key);
    if (it == defaults.end())
        throw std::out_of_range("no setting named " + std::string(key));
    return *it;
}

// The stored value when present, else nullptr.
const SettingsMap* stored_value(const SettingsMap& settings, std::string_view key) {
    // A null or an array counts as a map without keys. The pointer returned below points into
    // `settings` and is good only while that map lives unchanged.
    if (!settings.is_object())
        return nullptr;
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : &*it;
}

int minimum_of(std::string_view key) {
    if (key == "sensor_size_px")
        return 1;
    if (key == "min_blob_area")
        return 0;
    return std::numeric_limits<int>::min();
}

}  // namespace

const SettingsMap& default_settings() {
    static const SettingsMap defaults = make_defaults();
    return defaults;
}

std::string setting_text(const SettingsMap& settings, std::string_view key) {
    const SettingsMap& fallback = default_value(key);
    const SettingsMap* v = stored_value(settings, key);
    return (v != nullptr && v->is_string()) ? v->get<std::string>() : fallback.get<std::string>();
}

int setting_int(const SettingsMap& settings, std::string_view key) {
    const int fallback = default_value(key).get<int>();
    const SettingsMap* v = stored_value(settings, key);
    if (v == nullptr || !v->is_number_integer())
        return fallback;
    // Unsigned values are compared as unsigned, because one above the int64 range would turn
    // negative if read as std::int64_t. 3000000000 exceeds the largest int, 2147483647, and gives
    // the default instead of a wrapped number.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return fallback;
        return static_cast<int>(u);
    }
    const auto i = v->get<std::int64_t>();
    if (i < minimum_of(key) || i > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(i);
}

double setting_double(const SettingsMap& settings, std::string_view key) {
    const double fallback = default_value(key).get<double>();
    const SettingsMap* v = stored_value(settings, key);
    // Integers pass too, so a wheel_diameter_cm of 40 in the file reads as 40.0, while the text
    // "40" gives the default.
    if (v == nullptr || !v->is_number())
        return fallback;
    const double d = v->get<double>();
    return std::isfinite(d) ? d : fallback;
}

bool setting_bool(const SettingsMap& settings, std::string_view key) {
    const bool fallback = default_value(key).get<bool>();
    const SettingsMap* v = stored_value(settings, key);
    return (v != nullptr && v->is_boolean()) ? v->get<bool>() : fallback;
}

SettingsFile read_settings_file(const std::filesystem::path& path) {
    SettingsFile result;
    result.settings = default_settings();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return result;

    std::string text;
    if (!read_text_file(path, text, result.error)) {
        result.status = SettingsFile::Status::Failed;
        return result;
    }
    SettingsMap parsed;
    try {
        parsed = SettingsMap::parse(text);
    } catch (const nlohmann::json::exception& e) {
        result.status = SettingsFile::Status::Failed;
        result.error = e.what();
        return result;
    }
    if (!parsed.is_object()) {
        result.status = SettingsFile::Status::Failed;
        result.error =
            std::string("the top-level value is ") + parsed.type_name() + ", not an object";
        return result;
    }
    // A threshold of "high" in the file replaces the 200 here, and setting_int later falls back to
    // 200. Keys without a default are kept as well, so settings_file_text can write them out
    // again.
    for (auto& [key, value] : parsed.items())
        result.settings[key] = value;
    result.status = SettingsFile::Status::Loaded;
    return result;
}

std::string settings_file_text(const SettingsMap& settings) {
    SettingsMap file_content = SettingsMap::object();
    for (const auto& [key, value] : settings.items())
        if (key != "tapo_password")
            file_content[key] = value;
    return write_json(file_content, JsonFlavour::AsciiOnly);
}

}  // namespace velkarin
