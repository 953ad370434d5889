#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <windows.h>

#include <filesystem>
#include <string>

namespace velkarin::testing {

// A file another program holds open for reading (an editor, a virus scanner), with the sharing
// it allows others; closed on destruction. The test's thread only.
class HeldFile {
public:
    HeldFile(const std::filesystem::path& path, DWORD share)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (is_open())
            CloseHandle(handle_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

    // The whole file as this handle reads it now, from its start.
    std::string read_all() const {
        std::string content;
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(handle_, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0)
            content.append(buffer, n);
        return content;
    }

private:
    HANDLE handle_;
};

}  // namespace velkarin::testing
