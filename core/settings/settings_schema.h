#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/settings/settings_map.h"
#include "core/settings/settings_rows.h"

namespace velkarin {

// One row of VELKARIN_SETTING_ROWS (settings_rows.h): a key's kind and default, the values the
// program can use (a stored value outside the valid range reads as the default), and for the
// keys that the settings window sets with a slider, the slider's range (a valid value outside it
// is used as it is and shown in the slider's value label).
struct SettingSpec {
    std::string_view key;
    SettingKind kind;
    std::string_view default_text;  // Text keys
    double default_number = 0.0;    // Integer and Decimal keys
    bool default_truth = false;     // Truth keys
    NumberRange valid = ANY_DECIMAL;
    std::optional<NumberRange> slider;
};

// Every key in the order of the settings file. Pure data, any thread.
std::span<const SettingSpec> settings_schema();

// The key's row. Throws std::out_of_range for a key that the schema does not declare.
const SettingSpec& setting_spec(std::string_view key);

// The key's default as a settings value.
SettingsMap default_value(const SettingSpec& spec);

// `value` as the key can use it: a text for a Text key, a truth value for a Truth key, a
// number within the valid range for a number key. An Integer key takes an integer, or a
// decimal with no fraction (4.0 gives the integer 4); a Decimal key takes any finite number,
// an integer staying an integer. Nothing when the value is of another kind, not finite, not a
// whole number where one is needed, or out of range.
std::optional<SettingsMap> usable_value(const SettingSpec& spec, const SettingsMap& value);

// The settings map's value for `key` when usable, else the key's default. Every reader of the
// settings map (the typed reads, the settings window) goes through it, so what the window
// shows is what the program uses.
SettingsMap setting_value(const SettingsMap& settings, std::string_view key);

}  // namespace velkarin
