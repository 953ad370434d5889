#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velkarin::testing {

// A fresh folder per test, removed afterwards, with small helpers for its files.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("velkarin-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
               info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }

    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Names of the folder's entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir;
};

// Captures what a block writes to standard output. What was not taken when it goes (a test
// that ended at a failed assertion) is written out after all, failure messages included, and
// the next capture can begin.
class StdoutCapture {
public:
    StdoutCapture() : failed_before_(::testing::Test::HasFailure()) {
        ::testing::internal::CaptureStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture() {
        if (!taken_)
            std::fputs(::testing::internal::GetCapturedStdout().c_str(), stdout);
    }
    // Ends the capture and returns what it held; once per capture. Where the test failed while
    // capturing, what it held is written out too: the failures' own messages are in it.
    std::string take() {
        taken_ = true;
        std::string held = ::testing::internal::GetCapturedStdout();
        if (!failed_before_ && ::testing::Test::HasFailure())
            std::fputs(held.c_str(), stdout);
        return held;
    }

private:
    bool failed_before_;
    bool taken_ = false;
};

}  // namespace velkarin::testing
