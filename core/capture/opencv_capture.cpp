#include "core/capture/opencv_capture.h"

#include <array>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "core/common/system_error_text.h"
#else
#include <dlfcn.h>
#endif

namespace velkarin {

namespace {

// The module's entry point, or why there is none.
struct Module {
    OpenOpenCvCapture open = nullptr;
    std::string error;
};

#ifdef _WIN32
std::string last_error_text() {
    return error_code_text(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

Module load_module() {
    // From the executable's own folder only, never from the working directory or PATH; the
    // module's own libraries are looked for beside it first.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return {nullptr, last_error_text()};
    path.resize(length);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"velkarin-opencv-capture.dll";
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr)
        return {nullptr, last_error_text()};
    // Kept for the life of the process: readers made by it may live until the end.
    auto* open = reinterpret_cast<OpenOpenCvCapture>(
        reinterpret_cast<void*>(GetProcAddress(handle, OPEN_OPENCV_CAPTURE_SYMBOL)));
    if (open == nullptr)
        return {nullptr, last_error_text()};
    return {open, {}};
}
#else
Module load_module() {
    // Found through the executable's run path (its own folder, or the build tree's).
    void* handle = dlopen("libvelkarin-opencv-capture.so", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return {nullptr, dlerror()};
    // Kept for the life of the process: readers made by it may live until the end.
    auto* open = reinterpret_cast<OpenOpenCvCapture>(dlsym(handle, OPEN_OPENCV_CAPTURE_SYMBOL));
    if (open == nullptr)
        return {nullptr, dlerror()};
    return {open, {}};
}
#endif

// Loaded once, by the first worker that asks.
const Module& module() {
    static const Module loaded = load_module();
    return loaded;
}

}  // namespace

std::unique_ptr<FrameReader> open_opencv_capture(int device_index, const std::string& text,
                                                 int buffer_size) {
    const Module& loaded = module();
    if (loaded.open == nullptr)
        throw std::runtime_error("OpenCVのキャプチャを読み込めません (" + loaded.error + ")");
    std::array<char, 1024> error{};
    std::unique_ptr<FrameReader> reader(
        loaded.open(device_index, text.c_str(), buffer_size, error.data(), error.size()));
    if (!reader)
        throw std::runtime_error(error.data());
    return reader;
}

}  // namespace velkarin
