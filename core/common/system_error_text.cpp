/*
 * Turns errno values, error codes and caught exceptions into UTF-8 messages. An exception is
 * reduced to its error code where it has one, and the code's category then picks the source of the
 * text. On Windows the texts are fetched as UTF-16 and converted here, with a numeric "error N"
 * when no text comes back.
 */
#include "core/common/system_error_text.h"

#include <filesystem>

#include "core/common/text_file.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <cwchar>
#endif

namespace velkarin {

#ifdef _WIN32
std::string utf8_from_wide(const wchar_t* text, int length) {
    if (length <= 0)
        return {};
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted, so the size is exactly that of the string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}
#endif

namespace {

#ifdef _WIN32

// A Win32 error code's text from the system's message table, without its trailing line break.
std::string win32_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through this argument,
    // hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure the length is 0 and the buffer stays null: the loop does not touch it, the
    // conversion returns empty and the numeric text is used.
    int end = static_cast<int>(length);
    while (end > 0 &&
           (buffer[end - 1] == L'\r' || buffer[end - 1] == L'\n' || buffer[end - 1] == L' '))
        --end;
    std::string text = utf8_from_wide(buffer, end);
    if (buffer != nullptr)
        LocalFree(buffer);
    return text.empty() ? "error " + std::to_string(code) : text;
}

#endif

}  // namespace

std::string errno_text(int error_number) {
#ifdef _WIN32
    wchar_t buffer[256];
    if (_wcserror_s(buffer, sizeof buffer / sizeof buffer[0], error_number) == 0) {
        std::string text = utf8_from_wide(buffer, static_cast<int>(std::wcslen(buffer)));
        if (!text.empty())
            return text;
    }
    return "error " + std::to_string(error_number);
#else
    return std::generic_category().message(error_number);
#endif
}

std::string error_code_text(const std::error_code& code) {
    if (code.category() == std::generic_category())
        return errno_text(code.value());
#ifdef _WIN32
    if (code.category() == std::system_category())
        return win32_error_text(static_cast<DWORD>(code.value()));
#else
    if (code.category() == std::system_category())
        return errno_text(code.value());
#endif
    return code.message();
}

std::string exception_text(const std::exception& error) {
    // filesystem_error derives from system_error, so it has to be tested first or its paths would
    // be lost.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        std::string text;
        // Either path may be empty and is then skipped; with both set the result reads "'a', 'b':
        // " followed by the code's text.
        for (const std::filesystem::path* path : {&fs_error->path1(), &fs_error->path2()}) {
            if (!path->empty())
                text += (text.empty() ? "'" : ", '") + path_text(*path) + "'";
        }
        if (!text.empty())
            text += ": ";
        return text + error_code_text(fs_error->code());
    }
    if (const auto* system_error = dynamic_cast<const std::system_error*>(&error))
        return error_code_text(system_error->code());
    return error.what();
}

}  // namespace velkarin
