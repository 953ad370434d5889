#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velkarin {

// The settings map: named values in a fixed order (the order of the settings file).
using SettingsMap = nlohmann::ordered_json;

// Every key of the settings schema (settings_schema.h) with its default, in file order.
const SettingsMap& default_settings();

// Typed reads of one key by name (SettingsValues in settings_values.h reads every key at once
// into members checked at compile time), through setting_value of the schema: a missing key,
// a value of the wrong kind (a text where a number is expected, a decimal with a fraction
// where an integer is expected, a non-finite decimal) or a value outside the key's valid range
// (`sensor_size_px` below 1, `min_blob_area` below 0) gives the key's default, so no
// hand-edited file can hand a reader a value it cannot use. A whole-number decimal reads as an
// integer, an integer as a decimal. Throws std::out_of_range for a key the schema lacks.
std::string setting_text(const SettingsMap& settings, std::string_view key);
int setting_int(const SettingsMap& settings, std::string_view key);
double setting_double(const SettingsMap& settings, std::string_view key);
bool setting_bool(const SettingsMap& settings, std::string_view key);

// Outcome of reading a settings file, before the password is settled.
struct SettingsFile {
    enum class Status { Missing, Loaded, Failed };
    Status status = Status::Missing;
    // The defaults overlaid by the file: known keys keep their place, unknown keys follow in
    // file order; values as they stand. The plain defaults when the file is missing or failed.
    SettingsMap settings;
    std::string error;  // why the file failed
};
SettingsFile read_settings_file(const std::filesystem::path& path);

// The settings file's text: every key but `tapo_password`, pure ASCII, no final line break.
std::string settings_file_text(const SettingsMap& settings);

}  // namespace velkarin
