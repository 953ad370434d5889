/*
 * Expands the row list into one setting_value lookup per key, whose result already has the key's
 * kind, so each get converts cleanly.
 */
#include "core/settings/settings_values.h"

#include "core/settings/settings_schema.h"

namespace velkarin {

SettingsValues settings_values(const SettingsMap& settings) {
    SettingsValues values;
#define VELKARIN_READ_SETTING(key, kind, default_value, valid, slider) \
    values.key = setting_value(settings, #key).get<SettingValue<SettingKind::kind>>();
    VELKARIN_SETTING_ROWS(VELKARIN_READ_SETTING)
#undef VELKARIN_READ_SETTING
    return values;
}

}  // namespace velkarin
