#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/credential_store.h"
#include "settings/settings_map.h"

namespace velkarin {

// The settings store: the settings map in memory, the settings file on disk and the camera
// password in the credential store. One instance for the whole run, used on the GUI thread.
class ConfigManager {
public:
    // Reads the file at `config_path` and the password from `credentials`, which must outlive
    // the store.
    ConfigManager(std::filesystem::path config_path, CredentialStore& credentials);

    // Defaults overlaid by the file, with the password settled last. Does not assign `config`.
    SettingsMap load_config();

    // Replaces the map by `new_config` when it holds at least one key, then writes the
    // password to the credential store and every other key to the file. Failures are reported
    // on standard output; the map keeps its values either way.
    void save_config(const std::optional<SettingsMap>& new_config = std::nullopt);

    // The value in the map, else the default's, else nothing.
    std::optional<SettingsMap> get(std::string_view key) const;

    // Stores a value in memory only.
    void set(std::string_view key, SettingsMap value);

    const SettingsMap default_config;
    SettingsMap config;

private:
    bool save_password(std::string& error);

    std::filesystem::path config_path_;
    CredentialStore& credentials_;
    // The file on disk could not be read at start-up: keep a copy before replacing it.
    bool unreadable_file_on_disk_ = false;
    // A non-empty password was loaded or saved in this run. Only then does an empty password
    // mean "the user cleared it" and remove the entry; a locked keyring that read as empty
    // must not cost the user the stored password.
    bool password_held_ = false;
};

}  // namespace velkarin
