#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/common/failure_episode.h"
#include "core/common/text_file.h"

#include "core/settings/credential_store.h"
#include "core/settings/settings_map.h"
#include "core/settings/settings_values.h"

namespace velkarin {

// One change of the settings map, as the change listener hears of it.
struct SettingsChange {
    // False for a live edit in memory (set), true for a save (save_config), whatever the
    // save's outcome.
    bool saved = false;
};

// The settings store: the settings map in memory, the settings file on disk and the camera
// password in the credential store. One instance for the whole run, used on the GUI thread.
class ConfigManager {
public:
    // Outcome of each write of the settings file: whether it succeeded, and the failure's
    // description.
    using SaveListener = std::function<void(bool saved, const std::string& error)>;
    // Each change of the map; values() and config() already hold the new values.
    using ChangeListener = std::function<void(const SettingsChange& change)>;

    // Reads the file at `config_path` and the password from `credentials`, which must outlive
    // the store. `ops` writes the file.
    ConfigManager(std::filesystem::path config_path, CredentialStore& credentials,
                  FileOps ops = {});

    // Defaults overlaid by the file, with the password settled last. Does not change the map.
    SettingsMap load_config();

    // Replaces the map by `new_config` when it holds at least one key, then writes the
    // password to the credential store and every other key to the file. Failures are reported
    // on standard output, and the file's outcome to the save listener; the map keeps its
    // values either way. Then tells the change listener, once, with `saved` set.
    void save_config(const std::optional<SettingsMap>& new_config = std::nullopt);

    // True when the last save_config wrote both the password and the file.
    bool last_save_succeeded() const { return last_save_succeeded_; }

    // Writes the file again with the content of the last save, when that write failed and no
    // save has succeeded since. Live edits made meanwhile stay in memory only. A run of failed
    // writes prints its first failure, at most one reminder an hour and, when a retry ends it,
    // "設定保存完了".
    void retry_save();

    void set_save_listener(SaveListener listener) { save_listener_ = std::move(listener); }

    // The one listener of changes to the map, called on the GUI thread inside set and
    // save_config. It may read the store but must not change it.
    void set_change_listener(ChangeListener listener) { change_listener_ = std::move(listener); }

    // The value in the map, else the default's, else nothing.
    std::optional<SettingsMap> get(std::string_view key) const;

    // Stores a value in memory only (a live edit). When it differs from the stored one (4.0
    // differs from 4), tells the change listener, once, with `saved` unset.
    void set(std::string_view key, SettingsMap value);

    // The map as it stands: the file's values and the live edits since.
    const SettingsMap& config() const { return config_; }
    // The map's typed values, renewed on each change.
    const SettingsValues& values() const { return values_; }

    const SettingsMap default_config;

private:
    // Renews values_ and tells the change listener.
    void changed(bool saved);
    bool save_password(std::string& error);
    // Writes `text` to the file (keeping an unreadable file aside first); reports the outcome.
    bool _write_file(const std::string& text);

    std::filesystem::path config_path_;
    CredentialStore& credentials_;
    FileOps ops_;
    SaveListener save_listener_;
    ChangeListener change_listener_;
    SettingsMap config_;
    SettingsValues values_;
    bool last_save_succeeded_ = true;
    // The text of a save whose file write failed, until a write succeeds.
    std::optional<std::string> failed_text_;
    FailureEpisode failures_;
    bool ended_failures_ = false;  // the last successful write ended a run of failures
    // The file on disk could not be read at start-up: keep a copy before replacing it.
    bool unreadable_file_on_disk_ = false;
    // A non-empty password was loaded or saved in this run. Only then does an empty password
    // mean "the user cleared it" and remove the entry; a locked keyring that read as empty
    // must not cost the user the stored password.
    bool password_held_ = false;
};

}  // namespace velkarin
