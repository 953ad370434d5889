#include "text_file.h"

#include "local_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace velkarin {

namespace fs = std::filesystem;

namespace {

std::string describe_errno(const char* what, const fs::path& path) {
    return std::string(what) + " '" + path.string() + "': " + std::strerror(errno);
}

fs::path temporary_sibling(const fs::path& path) {
    static std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream name;
    name << '.' << path.filename().string() << ".tmp-" << std::hex << rng();
    return path.parent_path() / name.str();
}

}  // namespace

bool read_text_file(const fs::path& path, std::string& content, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot read '" + path.string() + "': it is a folder";
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = describe_errno("cannot open", path);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = describe_errno("cannot read", path);
        return false;
    }
    content = buffer.str();
    return true;
}

bool write_file_atomically(const fs::path& path, const std::string& content, std::string& error,
                           bool create_folders) {
    const fs::path folder = path.parent_path();
    if (create_folders && !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            error = "cannot create folder '" + folder.string() + "': " + ec.message();
            return false;
        }
    }
    const fs::path temporary = temporary_sibling(path);
    errno = 0;
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (file == nullptr) {
        error = describe_errno("cannot create", temporary);
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                         std::fflush(file) == 0;
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        errno = written ? errno : write_errno;
        error = describe_errno("cannot write", temporary);
        std::remove(temporary.string().c_str());
        return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot replace '" + path.string() + "': " + ec.message();
        std::remove(temporary.string().c_str());
        return false;
    }
    return true;
}

bool keep_copy_aside(const fs::path& path, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    const std::string base = path.string() + ".bak-" + format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    fs::path copy = base;
    for (int n = 1; fs::exists(copy, ec); ++n)
        copy = base + "-" + std::to_string(n);
    fs::copy_file(path, copy, ec);
    if (ec) {
        error = "cannot keep a copy of '" + path.string() + "': " + ec.message();
        return false;
    }
    return true;
}

}  // namespace velkarin
