/*
 * Checks how settings travel between the config file, the credential store, the map a
 * ConfigManager holds and the typed reads on top of that map. The fixture tests build a manager,
 * which loads at construction, over a temporary folder and a fake store, and compare map, file
 * bytes, console output or store contents. The password takes its own path: it sits in the map but
 * is saved to the store instead of the file. Console capture has to start before the load or save
 * it observes. The schema and typed-read tests work on maps alone, without files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "core/common/json_writer.h"
#include "core/settings/config_manager.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_values.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
using velkarin::testing::FakeCredentialStore;
using velkarin::testing::StdoutCapture;

namespace {

// Compared byte for byte, so key order, the four-space indentation, 40.0 with its decimal and the
// missing newline at the end all count. It has 29 keys while the default map has 30: tapo_password
// is left out because it must not reach the file.
const char* const kDefaultFile =
    "{\n"
    "    \"connection_mode\": \"tapo\",\n"
    "    \"tapo_ip\": \"\",\n"
    "    \"tapo_user\": \"admin\",\n"
    "    \"custom_url\": \"0\",\n"
    "    \"rtsp_transport\": \"tcp\",\n"
    "    \"wheel_diameter_cm\": 40.0,\n"
    "    \"marker_count\": 2,\n"
    "    \"sensor_size_px\": 150,\n"
    "    \"min_interval_ms\": 30,\n"
    "    \"min_blob_area\": 50,\n"
    "    \"min_area_ratio\": 5,\n"
    "    \"threshold\": 200,\n"
    "    \"detect_mode\": \"reflective\",\n"
    "    \"test_mode\": false,\n"
    "    \"show_fps\": false,\n"
    "    \"high_quality_resize\": false,\n"
    "    \"use_dilation\": false,\n"
    "    \"auto_reconnect\": false,\n"
    "    \"start_on_launch\": false,\n"
    "    \"schedule_enabled\": false,\n"
    "    \"schedule_start\": \"19:00\",\n"
    "    \"schedule_end\": \"09:00\",\n"
    "    \"keep_in_tray\": false,\n"
    "    \"alert_no_picture_min\": 10,\n"
    "    \"alert_no_turn_h\": 3,\n"
    "    \"alert_summary\": true,\n"
    "    \"web_enabled\": false,\n"
    "    \"web_port\": 8765,\n"
    "    \"web_address\": \"\"\n"
    "}";

// The default file with the values of some keys replaced (value texts as written) and further
// key lines (without indentation or comma) added after the known keys.
std::string default_file_with(const std::vector<std::pair<std::string, std::string>>& values,
                              const std::vector<std::string>& added = {}) {
    // The text is split into lines without their commas and joined again later, so replaced or
    // added lines need no care about which one comes last.
    std::vector<std::string> lines;
    std::string text = kDefaultFile;
    // The last line has no newline, so end becomes text.size() there and the next start, one past
    // it, ends the loop.
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == ',')
            line.pop_back();
        // The match covers indentation, quotes and colon, so a key that is merely part of another
        // key's name is not hit. A key that matches no line is ignored without an error, so a
        // misspelt one leaves the default text in place.
        for (const auto& [key, value] : values)
            if (line.rfind("    \"" + key + "\": ", 0) == 0)
                line = "    \"" + key + "\": " + value;
        lines.push_back(line);
    }
    // The closing brace is set aside so that added keys land inside the object, after the known
    // ones.
    const std::string closing = lines.back();
    lines.pop_back();
    for (const auto& extra : added)
        lines.push_back("    " + extra);
    std::string out = lines.front();
    // The opening brace is followed by a bare newline; from the second key on, a comma ends the
    // line before. The last key thus gets no comma, as JSON demands.
    for (std::size_t i = 1; i < lines.size(); ++i)
        out += (i > 1 ? ",\n" : "\n") + lines[i];
    return out + "\n" + closing;
}

// Keeps the map's own iteration order, which the tests compare with the table order and use to
// find unknown keys at the end.
std::vector<std::string> keys_of(const SettingsMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    return keys;
}

// The store is a fixture member, so it outlives the managers built in the test bodies, and a test
// can change or inspect it while a manager is using it.
class SettingsStore : public velkarin::testing::TempDirTest {
protected:
    std::filesystem::path file() const { return dir / "config.json"; }
    FakeCredentialStore store;
};

}  // namespace

TEST_F(SettingsStore, DefaultsWithoutFileAndByteExactDefaultFile) {
    // Capture starts before the manager exists, so the check at the end covers both load and save:
    // a missing file is not reported as an error.
    StdoutCapture out;
    ConfigManager manager(file(), store);
    EXPECT_EQ(manager.config(), default_settings());
    // One more than the lines of the default file, because the map also holds tapo_password.
    EXPECT_EQ(keys_of(manager.config()).size(), 30u);
    EXPECT_FALSE(std::filesystem::exists(file()));  // start-up never writes
    manager.save_config();
    EXPECT_EQ(slurp(file()), kDefaultFile);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(store.writes + store.removes, 0);  // an empty password never held: store untouched
}

TEST_F(SettingsStore, LoadAndSaveEdgeCases) {
    struct Case {
        const char* name;
        // No value means that no file exists, whereas an empty string creates an empty file, which
        // is a load error.
        std::optional<std::string> file;
        std::optional<std::string> stored_password;
        // When empty, the output must be exactly empty; otherwise just the start is compared,
        // since the rest is the reader's own wording.
        std::string load_output;  // expected prefix of the console output at load
        // Runs after the load and before the save, so it sees the map as the load left it.
        std::function<void(const ConfigManager&)> check_loaded;
        std::string saved_file;
    };
    // Each row is one load followed by one save without edits. Where the load fails, the save is
    // expected to write the defaults; where it succeeds, the file's values come back in table
    // order with the gaps filled.
    const std::vector<Case> cases = {
        {"partial file", R"({"threshold": 120})", std::nullopt, "",
         [](const ConfigManager& m) {
             SettingsMap expected = default_settings();
             expected["threshold"] = 120;
             EXPECT_EQ(m.config(), expected);
         },
         default_file_with({{"threshold", "120"}})},
        {"unknown key kept after the known keys", R"({"zeta": [1, {"a": null}], "threshold": 7})",
         std::nullopt, "",
         [](const ConfigManager& m) {
             EXPECT_EQ(keys_of(m.config()).back(), "zeta");
             // The nested value survives as a structure, but the save lays it out again with four
             // spaces per level, hence the multi-line text in the expected file. Its first line
             // gets its indentation from default_file_with, the following lines carry their own.
             EXPECT_EQ(m.config()["zeta"], SettingsMap::parse(R"([1, {"a": null}])"));
         },
         default_file_with({{"threshold", "7"}},
                           {"\"zeta\": [\n        1,\n        {\n            \"a\": null\n"
                            "        }\n    ]"})},
        {"reordered keys are written in table order",
         R"({"use_dilation": true, "connection_mode": "custom"})", std::nullopt, "",
         [](const ConfigManager& m) {
             // The input names use_dilation before connection_mode, so equal key lists show that
             // the order comes from the table and not from the file.
             EXPECT_EQ(keys_of(m.config()), keys_of(default_settings()));
         },
         default_file_with({{"use_dilation", "true"}, {"connection_mode", "\"custom\""}})},
        {"a file without auto_reconnect gains it after use_dilation, before unknown keys",
         R"({"use_dilation": true, "zeta": 1})", std::nullopt, "",
         [](const ConfigManager& m) {
             EXPECT_FALSE(setting_bool(m.config(), "auto_reconnect"));
             EXPECT_EQ(keys_of(m.config()).back(), "zeta");
         },
         default_file_with({{"use_dilation", "true"}}, {"\"zeta\": 1"})},
        {"auto_reconnect on is read and kept", R"({"zeta": 1, "auto_reconnect": true})",
         std::nullopt, "",
         [](const ConfigManager& m) { EXPECT_TRUE(setting_bool(m.config(), "auto_reconnect")); },
         default_file_with({{"auto_reconnect", "true"}}, {"\"zeta\": 1"})},
        {"empty file", "", "pw-stored", "Config load error: ",
         [](const ConfigManager& m) {
             // A file that cannot be parsed does not cost the user the password: the stored one is
             // still laid over the defaults.
             SettingsMap expected = default_settings();
             expected["tapo_password"] = "pw-stored";
             EXPECT_EQ(m.config(), expected);
         },
         kDefaultFile},
        {"array at the top", "[1, 2]", std::nullopt, "Config load error: ",
         [](const ConfigManager& m) { EXPECT_EQ(m.config(), default_settings()); }, kDefaultFile},
        {"nested 100,000 levels deep",
         R"({"a": )" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt,
         "Config load error: ",
         [](const ConfigManager& m) { EXPECT_EQ(m.config(), default_settings()); }, kDefaultFile},
        {"integer diameter stays an integer", R"({"wheel_diameter_cm": 40})", std::nullopt, "",
         [](const ConfigManager& m) {
             // The kind is checked and not just the number, because it decides whether the save
             // writes 40 or 40.0.
             EXPECT_TRUE(m.config()["wheel_diameter_cm"].is_number_integer());
         },
         default_file_with({{"wheel_diameter_cm", "40"}})},
        {"password of an old file moves to the store", R"({"tapo_password": "old-secret"})",
         "pw-stored", "",
         [](const ConfigManager& m) { EXPECT_EQ(m.config()["tapo_password"], "old-secret"); },
         kDefaultFile},
        {"empty password in the file takes the store's", R"({"tapo_password": ""})", "pw-stored",
         "", [](const ConfigManager& m) { EXPECT_EQ(m.config()["tapo_password"], "pw-stored"); },
         kDefaultFile},
        {"no file but a stored password", std::nullopt, "pw-stored", "",
         [](const ConfigManager& m) {
             SettingsMap expected = default_settings();
             expected["tapo_password"] = "pw-stored";
             EXPECT_EQ(m.config(), expected);
         },
         kDefaultFile},
        {"wrong kinds are kept as they stand",
         R"({"sensor_size_px": "big", "min_blob_area": -3, "tapo_ip": 5})", std::nullopt, "",
         [](const ConfigManager& m) {
             // Loading does not correct values. The fallback happens in the typed reads, where
             // sensor_size_px as text gives 150 while the map and the saved file go on holding
             // "big".
             EXPECT_EQ(m.config()["sensor_size_px"], "big");
             EXPECT_EQ(m.config()["min_blob_area"], -3);
             EXPECT_EQ(m.config()["tapo_ip"], 5);
         },
         default_file_with(
             {{"tapo_ip", "5"}, {"sensor_size_px", "\"big\""}, {"min_blob_area", "-3"}})},
        {"non-ASCII text is escaped", R"({"tapo_user": "管理者"})", std::nullopt, "",
         [](const ConfigManager& m) { EXPECT_EQ(m.config()["tapo_user"], "管理者"); },
         default_file_with({{"tapo_user", R"("\u7ba1\u7406\u8005")"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the file saved by the case before must go, or a case
        // without a file would load it.
        std::filesystem::remove(file());
        if (c.file)
            put(file(), *c.file);
        // A new fake clears the entry and the counters of the case before; the entry must be set
        // after this and before the manager reads it.
        store = FakeCredentialStore();
        store.entry = c.stored_password;

        StdoutCapture load_out;
        ConfigManager manager(file(), store);
        const std::string loaded_output = load_out.take();
        // A prefix search for an empty string would succeed on whatever was printed, so the silent
        // cases need their own exact comparison.
        if (c.load_output.empty()) {
            EXPECT_EQ(loaded_output, "");
        } else {
            EXPECT_EQ(loaded_output.rfind(c.load_output, 0), 0u) << loaded_output;
        }
        c.check_loaded(manager);
        // A copy, so that the comparison after the save can show a save that alters the map.
        const SettingsMap before_save = manager.config();

        StdoutCapture save_out;
        manager.save_config();
        EXPECT_EQ(save_out.take(), "");
        EXPECT_EQ(manager.config(), before_save);
        EXPECT_EQ(slurp(file()), c.saved_file);
        // Taken from the map before the save, so the row for an old file expects "old-secret" to
        // have replaced "pw-stored" in the store.
        const SettingsMap& password = before_save["tapo_password"];
        if (password.is_string() && !password.get<std::string>().empty()) {
            EXPECT_EQ(store.entry, password.get<std::string>());
        }
        // "secret" also finds "old-secret". Together the two searches cover the passwords used in
        // the table, wherever in the file they might turn up.
        EXPECT_EQ(slurp(file()).find("secret"), std::string::npos);
        EXPECT_EQ(slurp(file()).find("pw-stored"), std::string::npos);
    }
}

TEST_F(SettingsStore, GetAndSet) {
    ConfigManager manager(file(), store);
    EXPECT_EQ(manager.get("threshold"), SettingsMap(200));
    // An unknown key gives no value here, unlike the typed reads, which throw std::out_of_range
    // for it.
    EXPECT_EQ(manager.get("no_such_key"), std::nullopt);
    manager.set("threshold", 90);
    manager.set("new_key", "x");
    EXPECT_EQ(manager.get("threshold"), SettingsMap(90));
    EXPECT_EQ(keys_of(manager.config()).back(), "new_key");
    EXPECT_FALSE(std::filesystem::exists(file()));  // set never writes
    // The saved map replaces the held one, so the live edit to 90 is lost with the erased key and
    // get answers 200.
    SettingsMap without = manager.config();
    without.erase("threshold");
    manager.save_config(without);
    EXPECT_EQ(manager.get("threshold"), SettingsMap(200));  // falls back to the default
}

namespace {

// What the listener heard at each call, read from the store then.
struct Heard {
    // Copied from the change itself: true for a save, false for a live edit.
    bool saved;
    // Read back through the manager during the call and not taken from the change, which shows
    // that the new values are already in place when the listener runs.
    int threshold;
    double wheel_diameter_cm;
    // Tells a save that reached the disk from one that did not, as the listener is called for
    // both.
    bool last_save_succeeded;
};

// Adds a recording listener to the store fixture, so tests can check how often a change is
// announced and what the manager shows at that moment.
class SettingsChanges : public SettingsStore {
protected:
    // The listener keeps references to the fixture and to the manager. Both must live as long as
    // it can be called, which holds for a manager local to the test body.
    void listen(ConfigManager& manager) {
        manager.set_change_listener([this, &manager](const SettingsChange& change) {
            heard.push_back({change.saved, manager.values().threshold,
                             manager.values().wheel_diameter_cm, manager.last_save_succeeded()});
        });
    }
    std::vector<Heard> heard;
};

}  // namespace

TEST_F(SettingsChanges, EachLiveEditThatChangesAValueIsHeardOnceWithTheNewValues) {
    ConfigManager manager(file(), store);
    listen(manager);
    manager.set("threshold", 90);
    // ASSERT stops the test here if nothing was heard; reading heard[0] from an empty vector would
    // be undefined behaviour.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].saved);
    EXPECT_EQ(heard[0].threshold, 90);
    EXPECT_EQ(manager.values().threshold, 90);

    manager.set("threshold", 90);  // the same value: nothing to hear
    EXPECT_EQ(heard.size(), 1u);
    manager.set("wheel_diameter_cm", 40);  // 40.0 before: the same number, written apart
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].wheel_diameter_cm, 40.0);
    manager.set("wheel_diameter_cm", 40);
    EXPECT_EQ(heard.size(), 2u);
    manager.set("new_key", "x");  // a key of no member still changes the map
    EXPECT_EQ(heard.size(), 3u);
    // The map does change, from 90 to text, so the listener is called, and the typed value it
    // reads falls from 90 to the default 200.
    manager.set("threshold", "high");  // unusable: the values keep the default
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[3].threshold, 200);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsChanges, EachSaveIsHeardOnceAfterTheMapIsReplacedAndTheFileWritten) {
    // Captured by reference in the write function, so the test can make writes fail and work again
    // after the manager has been built.
    bool broken = false;
    FileOps ops;
    ops.write = [&](const std::filesystem::path& path, const std::string& text, std::string& error,
                    bool create_folders) {
        if (broken) {
            error = "injected";
            return false;
        }
        // The real write is used when nothing is broken, so the file on disk can be checked as
        // well.
        return write_file_atomically(path, text, error, create_folders);
    };
    ConfigManager manager(file(), store, ops);
    listen(manager);
    SettingsMap replacement = manager.config();
    replacement["threshold"] = 12;
    // Hearing 12 with last_save_succeeded true means that the map was replaced and the write
    // finished before the call.
    manager.save_config(replacement);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].saved);
    EXPECT_EQ(heard[0].threshold, 12);
    EXPECT_TRUE(heard[0].last_save_succeeded);
    // The comma belongs to the search: without it, 120 or 12.5 would match too.
    EXPECT_NE(slurp(file()).find("\"threshold\": 12,"), std::string::npos);

    broken = true;
    StdoutCapture out;
    manager.save_config();  // nothing changed, and the write fails: heard all the same
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].saved);
    EXPECT_FALSE(heard[1].last_save_succeeded);
    // The text set by the write function is printed after the fixed prefix, with one newline.
    EXPECT_EQ(out.take(), "Config save error: injected\n");
    broken = false;
    // The retry now succeeds but changes no value, so the count stays at 2.
    manager.retry_save();  // writes the last save's text again: the map is as it was
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(SettingsStore, SaveWithoutMapOrWithEmptyMapKeepsLiveEdits) {
    ConfigManager manager(file(), store);
    manager.set("threshold", 99);
    // An empty object counts as no map given. Taken literally it would replace the map and lose
    // the edit to 99.
    manager.save_config(SettingsMap::object());
    EXPECT_NE(slurp(file()).find("\"threshold\": 99,"), std::string::npos);
    SettingsMap replacement = manager.config();
    replacement["threshold"] = 12;
    // A map with content does replace the held one, so 12 takes the place of the live 99.
    manager.save_config(replacement);
    EXPECT_EQ(manager.config()["threshold"], 12);
    EXPECT_NE(slurp(file()).find("\"threshold\": 12,"), std::string::npos);
}

// An empty password in the map has two meanings: the user cleared one that was held, or none could
// be read. Just the first may delete the store's entry.
TEST_F(SettingsStore, PasswordIsRemovedOnlyWhenTheUserClearedAHeldOne) {
    store.entry = "pw-stored";
    {
        ConfigManager manager(file(), store);
        // The manager loaded "pw-stored" at construction, so this empties a password it really
        // held.
        manager.set("tapo_password", "");
        manager.save_config();
        EXPECT_EQ(store.entry, std::nullopt);  // cleared by the user: removed
        EXPECT_EQ(store.removes, 1);
        manager.save_config();
        // The first save already removed the entry, so a second one with the password still empty
        // must not ask the store again.
        EXPECT_EQ(store.removes, 1);  // nothing held any more
        manager.set("tapo_password", "pw-new");
        manager.save_config();
        EXPECT_EQ(store.entry, "pw-new");
    }
    {
        // A keyring that read as empty (locked) at start-up keeps its entry through a save.
        store.reachable = false;
        ConfigManager manager(file(), store);
        // An unreachable store reads as an empty password, the same value the map has after the
        // user clears it.
        EXPECT_EQ(manager.config()["tapo_password"], "");
        // Reachable again before the save, so that a removal could go through; otherwise the entry
        // would survive for the wrong reason.
        store.reachable = true;
        manager.save_config();
        EXPECT_EQ(store.entry, "pw-new");
        EXPECT_EQ(store.removes, 1);
    }
}

TEST_F(SettingsStore, UnreachableCredentialStore) {
    store.reachable = false;
    StdoutCapture out;
    ConfigManager manager(file(), store);
    EXPECT_EQ(out.take(), "");  // nothing reported at load
    EXPECT_EQ(manager.config()["tapo_password"], "");

    // The threshold is edited along with the password to show that a failing store does not hold
    // back the other settings.
    manager.set("tapo_password", "pw-typed");
    manager.set("threshold", 150);
    StdoutCapture save_out;
    manager.save_config();
    const std::string saved = save_out.take();
    EXPECT_EQ(saved.rfind("Config save error: ", 0), 0u) << saved;
    // The message goes to the console, so it must not repeat the password that could not be
    // stored.
    EXPECT_EQ(saved.find("pw-typed"), std::string::npos);
    // The file is still written, and the map keeps the new values.
    EXPECT_NE(slurp(file()).find("\"threshold\": 150,"), std::string::npos);
    EXPECT_EQ(manager.config()["tapo_password"], "pw-typed");
}

TEST_F(SettingsStore, UnwritableFolderReportsAndKeepsTheMap) {
    // A plain file where the folder should be: no write succeeds, not even with root's rights.
    put(dir / "not-a-folder", "");
    // The parent of the config path is a plain file, so the folder can be neither created nor
    // entered.
    ConfigManager manager(dir / "not-a-folder" / "config.json", store);
    manager.set("threshold", 1);
    StdoutCapture out;
    manager.save_config();
    EXPECT_EQ(out.take().rfind("Config save error: ", 0), 0u);
    EXPECT_EQ(manager.config()["threshold"], 1);
    // The failed save leaves nothing behind, neither a partial config nor a temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{"not-a-folder"});
}

TEST_F(SettingsStore, UnreadableFileIsCopiedAsideBeforeTheFirstSave) {
    put(file(), "{ this is not json");
    StdoutCapture out;
    ConfigManager manager(file(), store);
    EXPECT_EQ(out.take().rfind("Config load error: ", 0), 0u);
    EXPECT_EQ(slurp(file()), "{ this is not json");  // load leaves the file alone
    // Saving twice shows that the copy is made once. A second copy would hold the new defaults and
    // not the user's text.
    manager.save_config();
    manager.save_config();
    const auto names = entries();
    // Checked before indexing: exactly the config file and its copy, with names[0] and names[1]
    // relying on entries() listing them in that order.
    ASSERT_EQ(names.size(), 2u);  // one copy only, made before the first save
    EXPECT_EQ(names[0], "config.json");
    EXPECT_EQ(names[1].rfind("config.json.bak-", 0), 0u);
    EXPECT_EQ(slurp(dir / names[1]), "{ this is not json");
    EXPECT_EQ(slurp(file()), kDefaultFile);
}

TEST_F(SettingsStore, InvalidUtf8IsALoadError) {
    // The byte 0xff occurs nowhere in valid UTF-8. The whole file is refused, not just this value,
    // so the map equals the defaults.
    put(file(), "{\"tapo_user\": \"\xff\"}");
    StdoutCapture out;
    ConfigManager manager(file(), store);
    EXPECT_EQ(out.take().rfind("Config load error: ", 0), 0u);
    EXPECT_EQ(manager.config(), default_settings());
}

// Values as the JSON reader gives them from a file, where a non-negative integer is unsigned.
TEST(SettingsTypedReads, FileValuesFollowTheRangeAndWholeNumberRules) {
    // The big integers would turn into small ones if cut to 32 bits: 4294967296 into 0 and
    // 18446744073709551615 into -1. They give the default instead. A decimal counts as an integer
    // when it is whole and fits, so 4.0 gives 4 while 4.5 and 1e300 give the default 2.
    const struct {
        const char* key;
        const char* json;
        double expected;
    } cases[] = {
        {"sensor_size_px", "0", 150},
        {"sensor_size_px", "1", 1},
        {"sensor_size_px", "4294967296", 150},
        {"sensor_size_px", "18446744073709551615", 150},
        {"sensor_size_px", "0.0", 150},
        {"min_blob_area", "-1", 50},
        {"min_blob_area", "0", 0},
        {"marker_count", "4.0", 4},
        {"marker_count", "4.5", 2},
        {"marker_count", "-3.0", -3},
        {"marker_count", "1e300", 2},
        {"threshold", "120.0", 120},
        {"threshold", "120", 120},
        {"threshold", "1.2e2", 120},
        {"min_interval_ms", "150", 150},
        {"wheel_diameter_cm", "40", 40.0},
        {"wheel_diameter_cm", "35.5", 35.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.json);
        const SettingsMap m =
            SettingsMap::parse(std::string("{\"") + c.key + "\": " + c.json + "}");
        // The schema's kind selects the read function. The expected column is a double for both,
        // and is cast back for the integer keys.
        if (setting_spec(c.key).kind == SettingKind::Decimal) {
            EXPECT_EQ(setting_double(m, c.key), c.expected);
        } else {
            EXPECT_EQ(setting_int(m, c.key), static_cast<int>(c.expected));
        }
    }
}

TEST(SettingsValues, EveryKeyIsReadThroughTheTypedReadRules) {
    EXPECT_EQ(settings_values(default_settings()), SettingsValues{});
    EXPECT_EQ(settings_values(SettingsMap()), SettingsValues{});  // no object: the defaults
    const SettingsMap file = SettingsMap::parse(R"({
        "tapo_ip": 5, "custom_url": "rtsp://127.0.0.1/wheel", "wheel_diameter_cm": 35,
        "marker_count": 4.5, "sensor_size_px": 0, "threshold": 120.0, "use_dilation": true,
        "test_mode": 1, "zeta": 7})");
    // Holds just the keys whose file values are usable. The number for tapo_ip, 4.5 markers,
    // sensor size 0 and the number for test_mode fall back, and zeta has no member to go to.
    SettingsValues expected;
    expected.custom_url = "rtsp://127.0.0.1/wheel";
    expected.wheel_diameter_cm = 35.0;
    expected.threshold = 120;
    expected.use_dilation = true;
    const SettingsValues values = settings_values(file);
    EXPECT_EQ(values.tapo_ip, "");
    EXPECT_EQ(values.custom_url, "rtsp://127.0.0.1/wheel");
    EXPECT_EQ(values.wheel_diameter_cm, 35.0);
    EXPECT_EQ(values.marker_count, 2);
    EXPECT_EQ(values.sensor_size_px, 150);
    EXPECT_EQ(values.threshold, 120);
    EXPECT_TRUE(values.use_dilation);
    EXPECT_FALSE(values.test_mode);
    EXPECT_TRUE(values == expected);  // the keys the file lacks keep their defaults
}

TEST(SettingsSchema, EveryKeyOnceWithADefaultOfItsKindAndSliderRangesWithinTheValidRange) {
    std::vector<std::string> keys;
    for (const SettingSpec& spec : settings_schema()) {
        SCOPED_TRACE(std::string(spec.key));
        keys.emplace_back(spec.key);
        EXPECT_EQ(setting_spec(spec.key).key, spec.key);
        const SettingsMap d = default_value(spec);
        // Otherwise the fallback for an unusable value would itself be unusable.
        EXPECT_EQ(usable_value(spec, d), d);  // a default is always usable
        if (spec.slider) {
            EXPECT_EQ(spec.kind, SettingKind::Integer);
            // Both ends of a slider must be valid, or dragging it to the end would give a value
            // that the typed reads replace with the default.
            EXPECT_TRUE(spec.valid.contains(spec.slider->min));
            EXPECT_TRUE(spec.valid.contains(spec.slider->max));
        }
    }
    EXPECT_EQ(keys, keys_of(default_settings()));
    // A set drops duplicates, so equal sizes mean that no key appears twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_THROW(setting_spec("no_such_key"), std::out_of_range);
    // The slider may be narrower than the valid range: it stops at 255, yet a threshold of 300 is
    // read as it stands.
    EXPECT_EQ(setting_spec("threshold").slider->max, 255);
    EXPECT_EQ(setting_spec("min_interval_ms").slider->max, 100);
    EXPECT_EQ(setting_spec("min_area_ratio").slider->max, 100);
}

TEST(SettingsTypedReads, FallBackToTheDefaultForWrongKindsAndRanges) {
    SettingsMap m = default_settings();
    // Sensible-looking near misses are not converted: true is not taken as 1 marker, nor 1 as a
    // true test_mode. 4000000000 is above the largest 32-bit int, 2147483647, so it gives 150.
    const struct {
        const char* key;
        SettingsMap value;
        SettingsMap expected;
    } cases[] = {
        {"sensor_size_px", 1, 1},
        {"sensor_size_px", 0, 150},
        {"sensor_size_px", -5, 150},
        {"sensor_size_px", 150.0, 150},
        {"sensor_size_px", 151.0, 151},
        {"sensor_size_px", "150", 150},
        {"sensor_size_px", 4000000000ll, 150},
        {"min_blob_area", 0, 0},
        {"min_blob_area", -1, 50},
        {"threshold", 300, 300},
        {"marker_count", 0, 0},
        {"marker_count", true, 2},
        {"wheel_diameter_cm", 40, 40.0},
        {"wheel_diameter_cm", 35.5, 35.5},
        {"wheel_diameter_cm", "40", 40.0},
        {"test_mode", true, true},
        {"test_mode", 1, false},
        {"tapo_ip", "192.168.0.9", "192.168.0.9"},
        {"tapo_ip", 5, ""},
        {"detect_mode", nullptr, "reflective"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        m[c.key] = c.value;
        const SettingsMap& d = default_settings()[c.key];
        // The read function follows the kind of the default, not of the value, because many rows
        // hold a value of the wrong kind on purpose.
        if (d.is_string()) {
            EXPECT_EQ(setting_text(m, c.key), c.expected.get<std::string>());
        } else if (d.is_boolean()) {
            EXPECT_EQ(setting_bool(m, c.key), c.expected.get<bool>());
        } else if (d.is_number_integer()) {
            EXPECT_EQ(setting_int(m, c.key), c.expected.get<int>());
        } else {
            EXPECT_EQ(setting_double(m, c.key), c.expected.get<double>());
        }
        // Puts the default back, so each row differs from the default map in one key.
        m[c.key] = d;
    }
    SettingsMap without = default_settings();
    // A known key missing from the map gives its default, whereas a key missing from the schema
    // throws.
    without.erase("threshold");
    EXPECT_EQ(setting_int(without, "threshold"), 200);
    EXPECT_THROW(setting_int(m, "no_such_key"), std::out_of_range);
}

TEST_F(SettingsStore, RetriesOfAFailingSavePrintTheStartHourlyRemindersAndTheEnd) {
    // A clock moved by hand: the manager asks for the time through ops.now, so hours pass without
    // waiting.
    std::chrono::steady_clock::time_point now{};
    bool broken = true;
    FileOps ops;
    ops.now = [&now] { return now; };
    ops.write = [&](const std::filesystem::path& path, const std::string& text, std::string& error,
                    bool create_folders) {
        if (broken) {
            error = "injected: no space left on device";
            return false;
        }
        return write_file_atomically(path, text, error, create_folders);
    };
    ConfigManager manager(file(), store, ops);
    StdoutCapture out;
    manager.save_config();
    // A night of checkpoints 9 s apart: 2.5 hours.
    for (int i = 0; i < 1000; ++i) {
        // 1000 steps of 9 s make 9000 s. An hour is 400 steps, so reminders fall due near steps
        // 400 and 800, and a third would need about 1200.
        now += std::chrono::seconds(9);
        manager.retry_save();
    }
    broken = false;
    manager.retry_save();
    manager.retry_save();  // nothing left to retry: silent
    const std::string error = "Config save error: injected: no space left on device\n";
    // One error from the save itself, two hourly reminders, then the completion line once the
    // retry succeeds. The other retries print nothing.
    EXPECT_EQ(out.take(), error + error + error + "設定保存完了\n");
    EXPECT_NE(slurp(file()).find("\"threshold\""), std::string::npos);
}
