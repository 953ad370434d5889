// System error texts for messages. Both sides of the helper: on Windows (cmake/windows-core, run
// under Wine by scripts/test-windows) the system category holds Win32 codes, whose texts come
// from the system in its language.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/common/system_error_text.h"

using namespace velkarin;
namespace fs = std::filesystem;

TEST(SystemErrorText, KnownErrnoValuesAndCodesGiveTheirTexts) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"errno ENOENT", errno_text(ENOENT), "No such file or directory"},
        {"errno EACCES", errno_text(EACCES), "Permission denied"},
        {"errno EFBIG", errno_text(EFBIG), "File too large"},
        {"generic category", error_code_text(std::make_error_code(std::errc::no_space_on_device)),
         "No space left on device"},
#ifndef _WIN32
        {"system category holds errno values on POSIX",
         error_code_text(std::error_code(EISDIR, std::system_category())), "Is a directory"},
#endif
        {"another category", error_code_text(std::make_error_code(std::io_errc::stream)),
         "iostream error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(SystemErrorText, ExceptionsGiveTheirCodesTextAndPaths) {
    const fs::path missing = fs::temp_directory_path() / u8"velkarin-ない" / u8"記録.json";
    std::string text;
    try {
        (void)fs::file_size(missing);
    } catch (const std::exception& e) {
        text = exception_text(e);
    }
    const std::u8string utf8 = missing.u8string();
    EXPECT_EQ(text, "'" + std::string(utf8.begin(), utf8.end()) + "': No such file or directory");

    const fs::filesystem_error two_paths("rename", "a", "b",
                                         std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(exception_text(two_paths), "'a', 'b': File exists");
    EXPECT_EQ(exception_text(std::system_error(EAGAIN, std::generic_category(), "thread")),
              "Resource temporarily unavailable");
    EXPECT_EQ(exception_text(std::runtime_error("デバイス番号が正しくありません")),
              "デバイス番号が正しくありません");
}

#ifdef _WIN32
// The system's own text of a Win32 code, in the user's language (Japanese on a Japanese
// Windows), comes as UTF-8 rather than in the ANSI code page, and is not the fallback.
TEST(SystemErrorText, Win32CodesGiveTheSystemsTextAsUtf8) {
    const std::string text =
        error_code_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "error 2");
    EXPECT_NE(text.back(), '\n');
    const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                static_cast<int>(text.size()), nullptr, 0);
    EXPECT_GT(wide_length, 0) << "not UTF-8: " << text;
    EXPECT_EQ(error_code_text(std::error_code(0x7fff'fffe, std::system_category())),
              "error 2147483646");
}
#endif
