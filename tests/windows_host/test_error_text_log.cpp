// A system error text on its way to the log: the reason Windows gives for a failed replace
// (FormatMessageW, in the user's language) reaches the console and the log file as UTF-8 under
// any ANSI code page. In the Japanese run (code page 932) that is Windows' Japanese text, never
// its code page 932 bytes.

#ifndef _WIN32
#error "a Windows-only test: build it with cmake/windows-core"
#endif

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/common/console.h"
#include "core/common/system_error_text.h"
#include "core/records/history_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/windows_host/held_file.h"

using namespace velkarin;
namespace fs = std::filesystem;
using velkarin::testing::HeldFile;
using velkarin::testing::StdoutCapture;
using velkarin::testing::TempDirTest;

namespace {

bool is_utf8(const std::string& bytes) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// `utf8` in the ANSI code page, as the narrow-string calls of the C runtime would give it.
std::string in_ansi_code_page(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    std::string ansi(wide.size() * 2, '\0');
    ansi.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                            static_cast<int>(ansi.size()), nullptr, nullptr)));
    return ansi;
}

}  // namespace

TEST_F(TempDirTest, TheReasonForAFailedReplaceReachesTheLogAsUtf8) {
    const fs::path file = dir / "history.json";
    const fs::path log = dir / "velkarin.log";
    HistoryManager history(file);
    {
        StdoutCapture out;
        history.add_record(1.0, 1.0);
        out.take();
    }
    std::string console;
    {
        const ConsoleLog console_log(log);
        // MoveFileExW cannot replace a file an editor holds open.
        const HeldFile editor(file, FILE_SHARE_READ);
        ASSERT_TRUE(editor.is_open());
        StdoutCapture out;
        history.add_record(2.0, 2.0);
        console = out.take();
    }
    const std::string reason =
        error_code_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    const std::u8string path = file.u8string();
    const std::string line = "History save error: cannot replace '" +
                             std::string(path.begin(), path.end()) + "': " + reason + "\n";
    EXPECT_EQ(console, line);
    const std::string logged = slurp(log);
    EXPECT_TRUE(is_utf8(logged)) << logged;
    EXPECT_NE(logged.find(line), std::string::npos) << logged;

    // The Japanese run: Windows' Japanese text (Wine has the same translation), as UTF-8 and
    // not in code page 932.
    const char* expected_acp = std::getenv("VELKARIN_EXPECT_ACP");
    if (expected_acp != nullptr && std::string(expected_acp) == "932") {
        ASSERT_EQ(GetACP(), 932u);
        EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_JAPANESE);
        EXPECT_EQ(reason, "アクセスが拒否されました。");
        const std::string cp932 = in_ansi_code_page(reason);
        ASSERT_NE(cp932, reason);
        EXPECT_EQ(logged.find(cp932), std::string::npos) << "code page 932 bytes in the log";
    }
}
