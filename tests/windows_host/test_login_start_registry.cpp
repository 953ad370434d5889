// The login start entry on Windows: the value "Velkarin" under the current user's Run key,
// written, read back, replaced by another copy's and removed. Built only for Windows
// (cmake/windows-core) and run by scripts/test-windows in a fresh Wine prefix, whose registry
// it changes; it removes the value again at its end.

#ifndef _WIN32
#error "a Windows-only test: build it with cmake/windows-core"
#endif

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/login_start.h"

namespace fs = std::filesystem;
using velkarin::LoginEntry;
using velkarin::LoginStart;

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value "Velkarin" of the Run key, or nullopt when there is none.
std::optional<std::wstring> run_value() {
    wchar_t data[1024];
    DWORD bytes = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Velkarin", RRF_RT_REG_SZ, nullptr, data,
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

void set_run_value(const std::wstring& command) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Velkarin", REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

}  // namespace

TEST(LoginStartRegistry, WrittenReadBackReplacedAndRemoved) {
    const fs::path exe = L"C:\\Program Files\\回し車 (テスト)\\velkarin.exe";
    LoginStart start(exe, {});
    LoginStart other(L"D:\\old\\velkarin.exe", {});
    ASSERT_EQ(start.remove(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::Absent);
    EXPECT_EQ(start.remove(), std::nullopt);  // nothing to remove

    ASSERT_EQ(start.add(), std::nullopt);
    EXPECT_EQ(run_value(), L"\"C:\\Program Files\\回し車 (テスト)\\velkarin.exe\"");
    EXPECT_EQ(start.read(), LoginEntry::ThisCopy);
    EXPECT_EQ(other.read(), LoginEntry::OtherCopy);
    // Windows paths differ in case only as the same file.
    EXPECT_EQ(LoginStart(L"c:\\PROGRAM FILES\\回し車 (テスト)\\VELKARIN.EXE", {}).read(),
              LoginEntry::ThisCopy);

    ASSERT_EQ(other.add(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::OtherCopy);
    ASSERT_EQ(start.add(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::ThisCopy);
    EXPECT_EQ(other.read(), LoginEntry::OtherCopy);

    ASSERT_EQ(other.remove(), std::nullopt);  // whichever copy the value starts
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_EQ(start.read(), LoginEntry::Absent);
}

TEST(LoginStartRegistry, ValuesWrittenByOthersAreReadByTheirProgram) {
    LoginStart start(L"C:\\apps\\velkarin.exe", {});
    const struct {
        const wchar_t* command;
        LoginEntry expected;
    } cases[] = {
        {L"C:\\apps\\velkarin.exe", LoginEntry::ThisCopy},
        {L"C:\\apps\\velkarin.exe --minimised", LoginEntry::ThisCopy},
        {L"\"C:\\apps\\velkarin.exe\" --minimised", LoginEntry::ThisCopy},
        {L"\"C:\\apps\\velkarin.exe", LoginEntry::ThisCopy},  // the closing quote missing
        {L"C:\\apps\\other.exe", LoginEntry::OtherCopy},
        {L"", LoginEntry::OtherCopy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        set_run_value(c.command);
        EXPECT_EQ(start.read(), c.expected);
    }
    ASSERT_EQ(start.remove(), std::nullopt);
    EXPECT_EQ(run_value(), std::nullopt);
}
