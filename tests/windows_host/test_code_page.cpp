// The Windows host the cross-built tests run on: a Windows build (not a POSIX layer) whose core
// takes its Windows branches, and its ANSI code page, which the narrow-string Windows calls and
// the C runtime use. Built only for Windows (cmake/windows-core); run_under_wine.sh sets
// VELKARIN_EXPECT_ACP to the code page the locale it runs Wine under must give, or leaves it
// empty where any code page will do, and fails a whole run in which this program did not run.

#ifndef _WIN32
#error "a Windows-only test: build it with cmake/windows-core"
#endif

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include "core/common/system_error_text.h"

TEST(WindowsHost, AnsiCodePageIsTheLocalesOne) {
    const UINT acp = GetACP();
    std::cout << "GetACP() = " << acp << '\n';
    const char* expected = std::getenv("VELKARIN_EXPECT_ACP");
    ::testing::Test::RecordProperty("acp", std::to_string(acp));
    // Without an expectation (a locale whose code page is Wine's choice) the value is only shown.
    if (expected != nullptr && *expected != '\0') {
        EXPECT_EQ(std::to_string(acp), expected);
    }
}

// The core was built with its Windows branches: a code of the system category is a Win32 code
// with its text from the system's message table, where the POSIX branch reads it as an errno
// value (5 would be "Input/output error").
TEST(WindowsHost, TheCoreTakesItsWindowsBranches) {
    const std::string text =
        velkarin::error_code_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    std::cout << "ERROR_ACCESS_DENIED: " << text << '\n';
    EXPECT_NE(text, velkarin::errno_text(ERROR_ACCESS_DENIED));
    EXPECT_NE(text, "error 5");
    EXPECT_FALSE(text.empty());
}
