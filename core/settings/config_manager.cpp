/*
 * Holds the settings in memory and brings them to the settings file and the credential store.
 * Loading merges both sources into one map; set() edits only that map, and save_config() writes
 * the password first and then the file. Both end in changed(), which renews the typed values
 * before the listener runs. A failed file write leaves its text behind for retry_save().
 */
#include "core/settings/config_manager.h"

#include "core/common/console.h"
#include "core/common/text_file.h"

namespace velkarin {

ConfigManager::ConfigManager(std::filesystem::path config_path, CredentialStore& credentials,
                             FileOps ops)
    : default_config(default_settings()),
      config_path_(std::move(config_path)),
      credentials_(credentials),
      ops_(std::move(ops)),
      failures_(ops_.now) {
    remove_leftover_temporaries(config_path_);  // of a save cut short by the last run's end
    // load_config also sets password_held_ and unreadable_file_on_disk_, which later saves depend
    // on. The typed values are derived from the map and so come after it.
    config_ = load_config();
    values_ = settings_values(config_);
}

SettingsMap ConfigManager::load_config() {
    SettingsFile file = read_settings_file(config_path_);
    unreadable_file_on_disk_ = file.status == SettingsFile::Status::Failed;
    if (unreadable_file_on_disk_)
        console_line("Config load error: " + file.error);

    SettingsMap& settings = file.settings;
    // The index operator adds a missing key as null, which counts as no password below.
    const SettingsMap& from_file = settings["tapo_password"];
    const bool file_has_password = from_file.is_string() && !from_file.get<std::string>().empty();
    // A password in the file takes precedence; the credential store is asked only when the file
    // has none. An entry not found and a store out of reach both give an empty password.
    if (!file_has_password) {
        const CredentialStore::ReadResult stored = credentials_.read_password();
        settings["tapo_password"] =
            stored.status == CredentialStore::ReadStatus::Found ? stored.password : "";
    }
    const SettingsMap& password = settings["tapo_password"];
    password_held_ = password.is_string() && !password.get<std::string>().empty();
    return settings;
}

bool ConfigManager::save_password(std::string& error) {
    const SettingsMap* value = nullptr;
    if (const auto it = config_.find("tapo_password"); it != config_.end())
        value = &*it;
    const std::string password =
        (value != nullptr && value->is_string()) ? value->get<std::string>() : "";
    if (!password.empty()) {
        if (!credentials_.write_password(password, error))
            return false;
        password_held_ = true;
        return true;
    }
    // An empty password that was never held leaves the store alone, so a failed read at start-up
    // followed by a save does not delete the entry.
    if (!password_held_)
        return true;
    if (!credentials_.remove_password(error))
        return false;
    password_held_ = false;
    return true;
}

void ConfigManager::save_config(const std::optional<SettingsMap>& new_config) {
    // Without a new map, or with an empty one, the current map is saved, live edits included.
    if (new_config && new_config->is_object() && !new_config->empty())
        config_ = *new_config;

    std::string error;
    const bool password_saved = save_password(error);
    if (!password_saved)
        console_line("Config save error: " + error);
    // The file is written even when the password could not be stored; only the combined result
    // tells of that failure.
    const bool file_saved = _write_file(settings_file_text(config_));
    last_save_succeeded_ = password_saved && file_saved;
    changed(true);
}

void ConfigManager::retry_save() {
    // A retry that ends a run of failures says so as the save button's save does.
    if (failed_text_ && _write_file(*failed_text_) && ended_failures_)
        console_line("設定保存完了");
}

bool ConfigManager::_write_file(const std::string& text) {
    std::string error;
    bool saved = true;
    if (unreadable_file_on_disk_) {
        // The flag falls only once the copy is made. A failed copy also blocks the write below, so
        // the unreadable file is not replaced and the next save tries the copy again.
        saved = keep_copy_aside(config_path_, error);
        unreadable_file_on_disk_ = !saved;
    }
    saved = saved && ops_.write(config_path_, text, error, false);
    if (saved) {
        // On a retry, text refers to the string inside failed_text_, so it must not be read after
        // this reset.
        failed_text_.reset();
        ended_failures_ = failures_.succeeded();
    } else {
        failed_text_ = text;
        if (failures_.failed())
            console_line("Config save error: " + error);
    }
    if (save_listener_)
        save_listener_(saved, error);
    return saved;
}

std::optional<SettingsMap> ConfigManager::get(std::string_view key) const {
    if (const auto it = config_.find(key); it != config_.end())
        return *it;
    if (const auto it = default_config.find(key); it != default_config.end())
        return *it;
    return std::nullopt;
}

void ConfigManager::set(std::string_view key, SettingsMap value) {
    // nlohmann's == holds 4 and 4.0 equal, but the file writes them apart: a change between
    // integer and decimal counts.
    const auto it = config_.find(key);
    // Compared before the assignment below overwrites the old value. A key that was not in the map
    // counts as a change.
    const bool differs =
        it == config_.end() || *it != value || it->is_number_float() != value.is_number_float();
    config_[std::string(key)] = std::move(value);
    if (differs)
        changed(false);
}

void ConfigManager::changed(bool saved) {
    // Renewed first, so that a listener reading values() sees the new state.
    values_ = settings_values(config_);
    if (change_listener_)
        change_listener_(SettingsChange{.saved = saved});
}

}  // namespace velkarin
