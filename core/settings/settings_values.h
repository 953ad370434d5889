#pragma once

#include <string>

#include "core/settings/settings_map.h"
#include "core/settings/settings_rows.h"

namespace velkarin {

// Every key of the settings map as a typed member of the same name (std::string for a Text key,
// int for an Integer key, double for a Decimal key, bool for a Truth key), in file order, made
// of VELKARIN_SETTING_ROWS. A default-constructed one holds every key's default. Plain data:
// readers take what they need from it instead of looking keys up by name.
struct SettingsValues {
#define VELKARIN_SETTINGS_VALUES_MEMBER(key, kind, default_value, valid, slider) \
    SettingValue<SettingKind::kind> key{default_value};
    VELKARIN_SETTING_ROWS(VELKARIN_SETTINGS_VALUES_MEMBER)
#undef VELKARIN_SETTINGS_VALUES_MEMBER

    bool operator==(const SettingsValues&) const = default;
};

// Every key of `settings` read through setting_value (settings_schema.h): a missing key, a
// value of the wrong kind or out of its valid range gives the key's default. Pure, any thread;
// the settings store calls it once per change.
SettingsValues settings_values(const SettingsMap& settings);

}  // namespace velkarin
