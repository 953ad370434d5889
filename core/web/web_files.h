#pragma once

#include <span>
#include <string_view>

namespace velkarin {

// A file of the phone page (resources/web), embedded into the program when it is built.
struct WebFile {
    std::string_view name;  // "index.html"
    std::string_view content;
};

// Every file of the phone page. Any thread.
std::span<const WebFile> web_files();

}  // namespace velkarin
