// The login start entry on Linux: the XDG autostart file in a temporary folder, written, read
// back, replaced and removed; its Exec checked as text and through GLib's own reading and
// desktop-file-validate.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "core/common/text_file.h"
#include "platform/login_start.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using velkarin::LoginEntry;
using velkarin::LoginStart;

namespace {

// Runs a shell command; returns its exit status and puts its standard output (and standard
// error, when `with_errors`) in `output`.
int run(const std::string& command, std::string& output, bool with_errors = false) {
    // Without the redirection the command's errors go to the test program's own standard error.
    FILE* pipe = popen((command + (with_errors ? " 2>&1" : "")).c_str(), "r");
    // On this path `output` keeps its old content, as it is cleared only below.
    if (pipe == nullptr)
        return -1;
    output.clear();
    char buffer[4096];
    // Reads until the command closes its output, since pclose() closes the pipe and then waits for
    // the command. Appending by count keeps zero bytes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1 too, so a comparison with 0
    // fails for it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `text` in single quotes for the shell.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The executables are paths only: no test here creates one, so reading an entry has to work by
// comparing paths, without the program being there.
class LoginStartTest : public velkarin::testing::TempDirTest {
protected:
    fs::path autostart() const { return dir / "config" / "autostart"; }
    fs::path entry() const { return autostart() / "velkarin.desktop"; }
    LoginStart login(const fs::path& executable) const { return {executable, autostart()}; }

    // The value of the entry's Exec line as written.
    std::string written_exec() const {
        const std::string content = slurp(entry());
        // The leading newline keeps keys that merely end in Exec, such as TryExec, from matching.
        // It also counts in the 6 characters skipped below: with the match at 15 and the next
        // newline at 24, the value is the 3 characters from 21.
        const std::size_t start = content.find("\nExec=");
        if (start == std::string::npos)
            return "(no Exec line)";
        const std::size_t end = content.find('\n', start + 1);
        return content.substr(start + 6, end - start - 6);
    }
};

}  // namespace

TEST_F(LoginStartTest, WrittenReadBackAndRemoved) {
    const fs::path exe = dir / "app" / "velkarin";
    LoginStart start = login(exe);
    EXPECT_EQ(start.read(), LoginEntry::Absent);
    EXPECT_EQ(start.remove(), std::nullopt);  // nothing to remove

    ASSERT_EQ(start.add(), std::nullopt);  // the folders are made too
    EXPECT_EQ(start.read(), LoginEntry::ThisCopy);
    // Compares the whole file, so a change in the keys, their order or the last line end has to be
    // made here as well.
    EXPECT_EQ(slurp(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velkarin\n"
              "Exec=\"" +
                  exe.string() +
                  "\"\n"
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    ASSERT_EQ(start.add(), std::nullopt);  // adding again keeps one entry
    EXPECT_EQ(fs::directory_iterator(autostart())->path(), entry());
    // The first item being the entry is not enough: the count also catches a temporary file left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);

    ASSERT_EQ(start.remove(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(start.read(), LoginEntry::Absent);
}

TEST_F(LoginStartTest, AnotherCopysEntryIsOtherCopyAndAddingReplacesIt) {
    // Both objects work on the same entry file and differ only in their executable, so the same
    // content reads as ThisCopy for one and OtherCopy for the other.
    LoginStart other = login("/opt/old place/velkarin");
    LoginStart start = login(dir / "velkarin");
    ASSERT_EQ(other.add(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::OtherCopy);
    EXPECT_EQ(other.read(), LoginEntry::ThisCopy);

    ASSERT_EQ(start.add(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::ThisCopy);
    EXPECT_EQ(other.read(), LoginEntry::OtherCopy);

    // Removing from the other copy removes whatever entry is there.
    ASSERT_EQ(other.remove(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::Absent);
}

TEST_F(LoginStartTest, ExecQuotesThePathAndReadsBackTheSameWay) {
    struct Case {
        std::string name;  // the executable's file name, in `dir`
        std::string exec;  // the Exec value, for the part after `dir`
    };
    // Two layers of escaping are expected. Inside the double quotes a quote, backtick, dollar or
    // backslash gets a backslash; then the file's string format doubles every backslash. So "
    // becomes \" and then \\", while a single backslash becomes two and then four. A percent sign
    // is doubled because it would start a field code, and a tab is written as \t by the string
    // format alone. Blanks, other shell characters and Japanese text stay as they are.
    const Case cases[] = {
        {"velkarin", "velkarin"},
        {"my app/velkarin", "my app/velkarin"},
        {"回し車 アプリ/ベルカリン", "回し車 アプリ/ベルカリン"},
        {"say \"hi\"/velkarin", R"(say \\"hi\\"/velkarin)"},
        {"$HOME/velkarin", R"(\\$HOME/velkarin)"},
        {"`id`/velkarin", R"(\\`id\\`/velkarin)"},
        {"back\\slash/velkarin", R"(back\\\\slash/velkarin)"},
        {"100%/velkarin %u", "100%%/velkarin %%u"},
        {"it's; (a) <b> & c|d*?#~/velkarin", "it's; (a) <b> & c|d*?#~/velkarin"},
        {"tab\there/velkarin", R"(tab\there/velkarin)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path exe = dir / "apps" / c.name;
        LoginStart start = login(exe);
        ASSERT_EQ(start.add(), std::nullopt);
        // The expected value is put together by hand, not with the code under test, so an error
        // made alike in writing and reading still shows.
        EXPECT_EQ(written_exec(), "\"" + (dir / "apps").string() + "/" + c.exec + "\"");
        EXPECT_EQ(start.read(), LoginEntry::ThisCopy);

        // GLib reads the same program out of the entry, and the entry is valid.
        std::string program;
        // VELKARIN_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at
        // compile time. The script must print the bare path: a line end after it would fail the
        // comparison below.
        EXPECT_EQ(run("/usr/bin/python3 " VELKARIN_SOURCE_DIR "/tests/platform/desktop_exec.py " +
                          shell_quoted(entry().string()),
                      program),
                  0);
        EXPECT_EQ(program, exe.string());
        std::string report;
        // Standard error is taken in as well, and the report must be empty even when the exit
        // status is 0, so a mere warning fails the case.
        EXPECT_EQ(run("desktop-file-validate " + shell_quoted(entry().string()), report, true), 0)
            << report;
        EXPECT_EQ(report, "");
    }
}

TEST_F(LoginStartTest, EntriesWrittenByOthersAreReadByTheirKeys) {
    const fs::path exe = "/opt/velkarin/velkarin";
    LoginStart start = login(exe);
    struct Case {
        const char* what;
        std::string content;
        LoginEntry expected;
    };
    // Two questions are kept apart. An entry that is hidden or switched off counts as Absent,
    // whichever program it names. An active one is ThisCopy only when Exec in the [Desktop Entry]
    // group names this path; a missing Exec, or one in another group, gives OtherCopy, since a
    // file is there all the same.
    const Case cases[] = {
        {"unquoted path with a field code",
         "[Desktop Entry]\nType=Application\nExec=/opt/velkarin/velkarin %U\n",
         LoginEntry::ThisCopy},
        {"blanks around the key, CRLF line ends, other groups",
         "[Other]\r\nExec=/elsewhere\r\n[Desktop Entry]\r\nExec = \"/opt/velkarin/velkarin\"\r\n",
         LoginEntry::ThisCopy},
        {"another program", "[Desktop Entry]\nExec=\"/usr/bin/other\"\n", LoginEntry::OtherCopy},
        {"no Exec", "[Desktop Entry]\nType=Application\n", LoginEntry::OtherCopy},
        {"Exec outside the entry's group", "[Other]\nExec=/opt/velkarin/velkarin\n",
         LoginEntry::OtherCopy},
        {"hidden", "[Desktop Entry]\nExec=/opt/velkarin/velkarin\nHidden=true\n",
         LoginEntry::Absent},
        {"switched off in GNOME",
         "[Desktop Entry]\nExec=/opt/velkarin/velkarin\nX-GNOME-Autostart-enabled=false\n",
         LoginEntry::Absent},
        {"another copy, hidden", "[Desktop Entry]\nExec=/usr/bin/other\nHidden=true\n",
         LoginEntry::Absent},
    };
    // The entries are written directly here, without add(), which would otherwise make the folder.
    fs::create_directories(autostart());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(entry(), c.content);
        EXPECT_EQ(start.read(), c.expected);
    }
    // A folder in the entry's place cannot be read: some other entry is there.
    fs::remove(entry());
    fs::create_directories(entry());
    EXPECT_EQ(start.read(), LoginEntry::OtherCopy);
}

TEST_F(LoginStartTest, FailuresComeBackAsText) {
    LoginStart start = login(dir / "velkarin");
    // The autostart folder's place is taken by a file: nothing can be written.
    fs::create_directories(autostart().parent_path());
    put(autostart(), "");
    // No entry can exist below a plain file, so this is Absent and not the OtherCopy of an entry
    // that cannot be read.
    EXPECT_EQ(start.read(), LoginEntry::Absent);
    const std::optional<std::string> add_error = start.add();
    ASSERT_TRUE(add_error.has_value());
    // Only the start of the message and the path are compared; the rest of the wording is left
    // open.
    EXPECT_TRUE(add_error->starts_with("自動起動に登録できません (")) << *add_error;
    EXPECT_NE(add_error->find(velkarin::path_text(autostart())), std::string::npos) << *add_error;

    // A folder that holds a file in the entry's place cannot be removed.
    fs::remove(autostart());
    // This makes the entry's own path a folder, together with its parents.
    fs::create_directories(entry());
    put(entry() / "inside", "");
    const std::optional<std::string> remove_error = start.remove();
    ASSERT_TRUE(remove_error.has_value());
    EXPECT_TRUE(remove_error->starts_with("自動起動の登録を解除できません (")) << *remove_error;
    // The removal must not be recursive: what lies inside the folder survives the failed attempt.
    EXPECT_TRUE(fs::exists(entry() / "inside"));
}

// The environment belongs to the whole test program, so both variables are saved first and put
// back at the end. The checks in between are EXPECT and not ASSERT, because an early return would
// skip the restoring.
TEST(DefaultAutostartDir, FollowsXdgConfigHomeThenHome) {
    // Copies the value, as a later setenv() may invalidate the pointer from getenv(), and keeps a
    // variable that is unset apart from one that is empty.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> config = saved("XDG_CONFIG_HOME");
    const std::optional<std::string> home = saved("HOME");

    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    EXPECT_EQ(velkarin::default_autostart_dir(), fs::path("/elsewhere/config/autostart"));
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(velkarin::default_autostart_dir(), fs::path("/home/tester/.config/autostart"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(velkarin::default_autostart_dir(), fs::path("/home/tester/.config/autostart"));
    // With neither variable set, only the shape of the result is checked: an absolute path that
    // ends in autostart.
    unsetenv("HOME");
    EXPECT_TRUE(velkarin::default_autostart_dir().is_absolute());
    EXPECT_EQ(velkarin::default_autostart_dir().filename(), "autostart");

    for (const auto& [name, value] :
         {std::pair{"XDG_CONFIG_HOME", config}, std::pair{"HOME", home}}) {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
}
