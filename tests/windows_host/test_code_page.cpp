// The Windows host the cross-built tests run on: a Windows build (not a POSIX layer) and its
// ANSI code page, which the narrow-string Windows calls and the C runtime use. Built only for
// Windows (cmake/windows-core); run_under_wine.sh sets VELKARIN_EXPECT_ACP to the code page the
// locale it runs Wine under must give, or leaves it empty where any code page will do.

#ifndef _WIN32
#error "a Windows-only test: build it with cmake/windows-core"
#endif

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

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
