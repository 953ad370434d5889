/*
 * Builds the default settings from the schema, overlays a settings file on them, and turns a map
 * back into file text. Loading keeps values unchecked. The typed reads pass through setting_value,
 * which swaps an unusable value for the key's default before get converts it.
 */
#include "core/settings/settings_map.h"

#include "core/common/json_reader.h"
#include "core/common/json_writer.h"
#include "core/common/text_file.h"
#include "core/settings/settings_schema.h"

namespace velkarin {

namespace {

SettingsMap make_defaults() {
    SettingsMap d = SettingsMap::object();
    for (const SettingSpec& spec : settings_schema())
        d[std::string(spec.key)] = default_value(spec);
    return d;
}

}  // namespace

const SettingsMap& default_settings() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const SettingsMap defaults = make_defaults();
    return defaults;
}

std::string setting_text(const SettingsMap& settings, std::string_view key) {
    return setting_value(settings, key).get<std::string>();
}

int setting_int(const SettingsMap& settings, std::string_view key) {
    return setting_value(settings, key).get<int>();
}

double setting_double(const SettingsMap& settings, std::string_view key) {
    return setting_value(settings, key).get<double>();
}

bool setting_bool(const SettingsMap& settings, std::string_view key) {
    return setting_value(settings, key).get<bool>();
}

SettingsFile read_settings_file(const std::filesystem::path& path) {
    SettingsFile result;
    result.settings = default_settings();
    std::error_code ec;
    // With the error code given, a failed check does not throw; it counts as a missing file.
    if (!std::filesystem::exists(path, ec))
        return result;

    SettingsMap parsed;
    if (!read_json_file(path, parsed, result.error)) {
        result.status = SettingsFile::Status::Failed;
        return result;
    }
    if (!parsed.is_object()) {
        result.status = SettingsFile::Status::Failed;
        result.error = "'" + path_text(path) + "': the top-level value is " + parsed.type_name() +
                       ", not an object";
        return result;
    }
    // Nothing is checked here: a text "high" under threshold stays in the map, and setting_int
    // then reads 200.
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
