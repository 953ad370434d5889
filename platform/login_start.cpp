/*
 * Reads, writes and removes the entry that makes the desktop session start this program at login.
 * The Windows branch works on a registry value and the other on a desktop file, both behind the
 * same LoginStart methods. read() takes the program out of the stored command and compares it with
 * executable_, so it has to undo exactly the quoting that add() applies. On the desktop file side
 * exec_value() and exec_program() are that pair, and a change to one needs the matching change in
 * the other.
 */
#include "platform/login_start.h"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/common/system_error_text.h"
#include "core/common/text_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace velkarin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAddFailed = "自動起動に登録できません";
constexpr std::string_view kRemoveFailed = "自動起動の登録を解除できません";

std::string failure(std::string_view what, const std::string& reason) {
    return std::string(what) + " (" + reason + ")";
}

#ifdef _WIN32

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Velkarin";

std::string registry_error(LONG code) {
    return error_code_text({static_cast<int>(code), std::system_category()});
}

// An open registry key, closed with its owner.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    // For a registry call to fill in. Use it once per object: a second open would overwrite the
    // first handle without closing it.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The program of a command line: the quoted first argument, or everything up to the first
// space.
std::wstring command_program(const std::wstring& command) {
    if (!command.empty() && command.front() == L'"') {
        const std::size_t end = command.find(L'"', 1);
        // For "C:\a b\x.exe" -q the closing quote is at index 13, so 12 characters from index 1
        // give C:\a b\x.exe. Without a closing quote the rest of the command is taken.
        return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    // Without a space find() returns npos and the whole command is the program.
    return command.substr(0, command.find(L' '));
}

// Compares the text of the paths only, without touching the disk. "." and ".." are resolved first
// and case is ignored, so C:\App\..\App\V.exe equals c:\app\v.exe.
bool same_windows_path(const fs::path& a, const fs::path& b) {
    const std::wstring left = a.lexically_normal().wstring();
    const std::wstring right = b.lexically_normal().wstring();
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

#else

constexpr const char* kEntryName = "velkarin.desktop";

// The executable as an Exec value: one argument in double quotes with '"', '`', '$' and '\'
// escaped by a backslash and '%' doubled (so that it is no field code), then the escapes of
// every string value, under which each of those backslashes is doubled again.
std::string exec_value(const fs::path& executable) {
    // The path /a$b% becomes "/a\$b%%" in the first loop, with the quotes included, and "/a\\$b%%"
    // in the second.
    std::string quoted = "\"";
    for (const char c : path_text(executable)) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // Has to run on the finished quoted text, since it must also double the backslashes that the
    // quoting has just added.
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string entry_text(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velkarin\n"
           "Exec=" +
           exec_value(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Undoes the escapes of a string value: \s, \n, \t, \r and \\.
std::string unescape_value(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case '\\':
                text += '\\';
                break;
            default:
                // An unknown escape keeps both characters, so \q stays \q and \$ reaches the
                // quoting step in exec_program() unchanged.
                text += '\\';
                text += value[i];
        }
    }
    return text;
}

// The program an Exec value starts: its first argument with the string escapes, the quoting
// and the doubled '%' undone.
std::string exec_program(std::string_view exec) {
    // The layers come off in the reverse order of exec_value(): "/a\\$b%%" becomes "/a\$b%%" here,
    // then /a$b%% once the quotes are undone, then /a$b% in the last loop.
    const std::string line = unescape_value(exec);
    std::string quoted;
    std::size_t i = 0;
    if (!line.empty() && line.front() == '"') {
        for (i = 1; i < line.size() && line[i] != '"'; ++i) {
            // Only the four characters that exec_value() escapes lose their backslash; before
            // others it is kept. Stepping over the backslash also means that an escaped quote does
            // not end the loop.
            if (line[i] == '\\' && i + 1 < line.size() &&
                std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos)
                ++i;
            quoted += line[i];
        }
    } else {
        // Unquoted, the program ends at the first space, and any arguments after it are dropped.
        quoted = line.substr(0, line.find(' '));
    }
    std::string program;
    for (i = 0; i < quoted.size(); ++i) {
        program += quoted[i];
        // Skips the second '%' of a pair, so 100%% gives 100%. A single '%', as in %u, is kept.
        if (quoted[i] == '%' && i + 1 < quoted.size() && quoted[i + 1] == '%')
            ++i;
    }
    return program;
}

// The keys of the "[Desktop Entry]" group that decide what the session does with the file.
struct EntryKeys {
    std::optional<std::string> exec;
    bool skipped = false;  // Hidden=true or X-GNOME-Autostart-enabled=false
};

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The end also loses '\r', so that values in a file with CRLF line ends still compare equal.
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

EntryKeys entry_keys(std::string_view content) {
    EntryKeys keys;
    bool in_entry = false;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view line = trimmed(content.substr(0, end));
        // A last line without a newline uses up all that is left, which ends the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.starts_with('[')) {
            // Any other group header switches this off again, so an Exec under a different group
            // is not taken for the program's own.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_entry || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        // A later Exec replaces an earlier one, while `skipped` stays set once a line has set it.
        // A comment line such as "#Exec=x" has the key "#Exec" and matches nothing.
        if (key == "Exec")
            keys.exec = std::string(value);
        else if ((key == "Hidden" && value == "true") ||
                 (key == "X-GNOME-Autostart-enabled" && value == "false"))
            keys.skipped = true;
    }
    return keys;
}

#endif

}  // namespace

LoginStart::LoginStart(fs::path executable, fs::path autostart_dir)
    : executable_(std::move(executable)), autostart_dir_(std::move(autostart_dir)) {}

#ifdef _WIN32

LoginEntry LoginStart::read() const {
    RegistryKey key;
    LONG code = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.out());
    if (code == ERROR_FILE_NOT_FOUND)
        return LoginEntry::Absent;
    // The key exists but cannot be opened, so an entry cannot be ruled out; OtherCopy is the
    // answer for that.
    if (code != ERROR_SUCCESS)
        return LoginEntry::OtherCopy;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query passes no buffer and only fetches the type and the size in bytes; the second
    // one fills a string of that size.
    code = RegQueryValueExW(key.get(), kValueName, nullptr, &type, nullptr, &bytes);
    if (code == ERROR_FILE_NOT_FOUND)
        return LoginEntry::Absent;
    if (code != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return LoginEntry::OtherCopy;
    std::wstring command(bytes / sizeof(wchar_t), L'\0');
    code = RegQueryValueExW(key.get(), kValueName, nullptr, &type,
                            reinterpret_cast<BYTE*>(command.data()), &bytes);
    if (code != ERROR_SUCCESS)
        return LoginEntry::OtherCopy;
    command.resize(bytes / sizeof(wchar_t));
    // The stored size usually counts the terminating null, as add() writes it. Left in place, it
    // would become part of an unquoted path and spoil the comparison.
    while (!command.empty() && command.back() == L'\0')
        command.pop_back();
    return same_windows_path(command_program(command), executable_) ? LoginEntry::ThisCopy
                                                                    : LoginEntry::OtherCopy;
}

std::optional<std::string> LoginStart::add() {
    RegistryKey key;
    // Opens the key, or creates it when the user has none yet.
    LONG code = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                key.out(), nullptr);
    if (code != ERROR_SUCCESS)
        return failure(kAddFailed, registry_error(code));
    // The quotes keep a path with spaces together as one argument, and command_program() relies on
    // them to find its end.
    const std::wstring command = L"\"" + executable_.wstring() + L"\"";
    code = RegSetValueExW(key.get(), kValueName, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (code != ERROR_SUCCESS)
        return failure(kAddFailed, registry_error(code));
    return std::nullopt;
}

std::optional<std::string> LoginStart::remove() {
    RegistryKey key;
    LONG code = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.out());
    if (code == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    // `code` now carries the result of either the open or the delete, so the check below covers
    // both. A value that is not there counts as removed.
    if (code == ERROR_SUCCESS)
        code = RegDeleteValueW(key.get(), kValueName);
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND)
        return failure(kRemoveFailed, registry_error(code));
    return std::nullopt;
}

fs::path default_autostart_dir() {
    return {};
}

#else

LoginEntry LoginStart::read() const {
    const fs::path file = autostart_dir_ / kEntryName;
    std::error_code ec;
    // Only a clear "does not exist" means Absent. When the check itself fails, `ec` is set and the
    // read below decides.
    if (!fs::exists(file, ec) && !ec)
        return LoginEntry::Absent;
    std::string content;
    std::string error;
    if (!read_text_file(file, content, error))
        return LoginEntry::OtherCopy;
    const EntryKeys keys = entry_keys(content);
    // Checked before Exec: a disabled entry is Absent even when it names this executable.
    if (keys.skipped)
        return LoginEntry::Absent;
    // Both sides are normalized as text, so /opt/x/../v equals /opt/v; symbolic links are not
    // followed. An entry without an Exec line falls through to OtherCopy.
    if (keys.exec &&
        fs::path(exec_program(*keys.exec)).lexically_normal() == executable_.lexically_normal())
        return LoginEntry::ThisCopy;
    return LoginEntry::OtherCopy;
}

std::optional<std::string> LoginStart::add() {
    std::string error;
    if (!write_file_atomically(autostart_dir_ / kEntryName, entry_text(executable_), error, true))
        return failure(kAddFailed, error);
    return std::nullopt;
}

std::optional<std::string> LoginStart::remove() {
    std::string error;
    if (!remove_file(autostart_dir_ / kEntryName, error))
        return failure(kRemoveFailed, error);
    return std::nullopt;
}

fs::path default_autostart_dir() {
    // An empty or relative value fails is_absolute() and is passed over like an unset one.
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && fs::path(config).is_absolute())
        return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    // An empty HOME is treated like a missing one, and the password database is asked instead.
    if (home == nullptr || *home == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : "";
    }
    return fs::path(home) / ".config" / "autostart";
}

#endif

}  // namespace velkarin
