#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace velkarin {

// System error texts as UTF-8, for messages and the log. The C library and the standard
// library give them in the ANSI code page on Windows (garbled as UTF-8 on a Japanese Windows);
// these never do. Any thread; never throw.

// The text of the errno value `error_number` ("No such file or directory").
std::string errno_text(int error_number);

// The text of `code`: errno values (std::generic_category, and std::system_category on POSIX)
// as errno_text, Win32 error codes (std::system_category on Windows) from the system's message
// table; other categories as their message().
std::string error_code_text(const std::error_code& code);

// The text of a caught exception: for a std::system_error the text of its code, for a
// std::filesystem::filesystem_error with the paths it names; any other exception's what().
std::string exception_text(const std::exception& error);

#ifdef _WIN32
// `length` UTF-16 units of a text from a wide Windows call, as UTF-8; empty for none.
std::string utf8_from_wide(const wchar_t* text, int length);
#endif

}  // namespace velkarin
