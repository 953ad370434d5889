#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velkarin {

// What the desktop session starts at login under this program's name.
enum class LoginEntry {
    Absent,     // nothing, or an entry the session is told to skip
    ThisCopy,   // an entry that starts this executable
    OtherCopy,  // an entry that starts another copy of the program (or cannot be read)
};

// The program's entry in the session's start-up. The entry itself is the setting: nothing else
// remembers whether it is on.
// Linux: the XDG autostart file "velkarin.desktop" in `autostart_dir`, whose Exec starts the
// executable by its absolute path, quoted by the Desktop Entry rules. Windows: the value
// "Velkarin" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run holding the quoted path.
// Made by the settings window on the GUI thread; each call reads or writes the entry afresh, so
// changes made outside the program are seen. Nothing throws: failures come back as UTF-8 text
// for the window to show.
class LoginStart {
public:
    // `executable`: this program's absolute path (UTF-8 on POSIX, as Qt gives it).
    // `autostart_dir`: where the Linux entry lives (tests pass a temporary folder); unused on
    // Windows.
    LoginStart(std::filesystem::path executable, std::filesystem::path autostart_dir);

    // Which entry is there now. A Linux entry marked Hidden=true or
    // X-GNOME-Autostart-enabled=false counts as Absent, as the session skips it.
    LoginEntry read() const;
    // Makes the entry start this executable, replacing whatever entry was there. nullopt on
    // success, else the reason.
    std::optional<std::string> add();
    // Removes the entry, whichever copy it starts; nothing to remove is a success. nullopt on
    // success, else the reason.
    std::optional<std::string> remove();

private:
    std::filesystem::path executable_;
    std::filesystem::path autostart_dir_;
};

// Linux: "$XDG_CONFIG_HOME/autostart" when that variable holds an absolute path, else
// "$HOME/.config/autostart" (HOME from the password database when unset). Empty on Windows.
std::filesystem::path default_autostart_dir();

}  // namespace velkarin
