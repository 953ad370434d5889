// The atomic write's Windows side (a temporary file flushed with FlushFileBuffers, then moved
// over the target with MoveFileExW) where Windows differs from POSIX: a target that another
// program holds open, a read-only target, and a folder whose name has Japanese characters and
// spaces, reached through the wide-character paths; the activity log and the history file in
// such a folder. Plain replacing is tested for both systems in tests/common/test_text_file.cpp.

#ifndef _WIN32
#error "a Windows-only test: build it with cmake/windows-core"
#endif

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/activity/activity_log.h"
#include "core/common/system_error_text.h"
#include "core/common/text_file.h"
#include "core/records/history_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/windows_host/held_file.h"

using namespace velkarin;
namespace fs = std::filesystem;
using velkarin::testing::HeldFile;
using velkarin::testing::StdoutCapture;
using velkarin::testing::TempDirTest;

namespace {

// The names in a folder as UTF-8, sorted (path::string() would convert them to the ANSI code
// page).
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a write refused by Windows says: the target and the system's reason.
std::string refusal(const char* target_utf8, DWORD code) {
    return std::string("cannot replace '") + target_utf8 +
           "': " + error_code_text(std::error_code(static_cast<int>(code), std::system_category()));
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace

// Windows does not replace a file that is open without FILE_SHARE_DELETE (ERROR_ACCESS_DENIED);
// whether it replaces one opened with it depends on the file system (NTFS on Windows 10 may;
// Wine does not). Either way the old file stays whole for its reader and for the program, the
// failure names the file and the reason, no temporary file stays behind, and the next write
// after the file is closed goes through.
TEST_F(TempDirTest, ATargetAnotherProgramHoldsOpenStaysWholeAndTheRefusalSaysWhy) {
    const struct {
        const char* name;
        DWORD share;
        bool may_replace;
    } holders[] = {
        {"an editor: reading shared", FILE_SHARE_READ, false},
        {"a virus scanner: reading and deleting shared", FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {"a viewer sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         true},
    };
    const fs::path file = dir / "settings.json";
    const std::string old_content = std::string(5000, 'o') + "\n";
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        put(file, old_content);
        std::string error;
        bool replaced = false;
        {
            const HeldFile held(file, holder.share);
            ASSERT_TRUE(held.is_open());
            replaced = write_file_atomically(file, "{\"new\": true}\n", error);
            EXPECT_EQ(held.read_all(), old_content);
        }
        std::cout << holder.name << ": " << (replaced ? "replaced" : error) << '\n';
        if (replaced) {
            EXPECT_TRUE(holder.may_replace);
            EXPECT_EQ(slurp(file), "{\"new\": true}\n");
        } else {
            EXPECT_EQ(error, refusal(utf8(file).c_str(), ERROR_ACCESS_DENIED));
            EXPECT_EQ(slurp(file), old_content);
        }
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});

        ASSERT_TRUE(write_file_atomically(file, "closed", error)) << error;
        EXPECT_EQ(slurp(file), "closed");
    }
}

// A virus scanner or an indexer holds a file for a moment after each write: a holder that lets
// go within a moment does not make the write fail, while one that keeps it open still does
// (above), within a fraction of a second.
TEST_F(TempDirTest, AHolderThatLetsGoWithinAMomentDoesNotMakeTheWriteFail) {
    const fs::path file = dir / "history.json";
    put(file, "[old]");
    std::string error;
    std::optional<HeldFile> held;
    held.emplace(file, FILE_SHARE_READ);
    ASSERT_TRUE(held->is_open());
    std::thread letting_go([&] {
        Sleep(50);
        held.reset();
    });
    const bool replaced = write_file_atomically(file, "[new]", error);
    letting_go.join();
    EXPECT_TRUE(replaced) << error;
    EXPECT_EQ(slurp(file), "[new]");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});

    held.emplace(file, FILE_SHARE_READ);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(write_file_atomically(file, "[newer]", error));
    const double waited_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    held.reset();
    EXPECT_EQ(error, refusal(utf8(file).c_str(), ERROR_ACCESS_DENIED));
    EXPECT_EQ(slurp(file), "[new]");
    EXPECT_GE(waited_s, 0.1);
    EXPECT_LT(waited_s, 2.0);
}

// Windows refuses to move a file over a read-only one (ERROR_ACCESS_DENIED): the old file stays
// as it was, read-only. Wine replaces it, as a rename on POSIX does. Either way nothing is lost
// and no temporary file stays behind.
TEST_F(TempDirTest, AReadOnlyTargetIsReplacedWholeOrLeftWholeWithTheReason) {
    const fs::path file = dir / "history.json";
    put(file, "[old]");
    ASSERT_NE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    std::string error;
    const bool replaced = write_file_atomically(file, "[new]", error);
    std::cout << "read-only target: " << (replaced ? "replaced" : error) << '\n';
    if (replaced) {
        EXPECT_EQ(slurp(file), "[new]");
    } else {
        EXPECT_EQ(error, refusal(utf8(file).c_str(), ERROR_ACCESS_DENIED));
        EXPECT_EQ(slurp(file), "[old]");
        EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// The data folder of a user whose Windows account name has Japanese characters and a space,
// C:\Users\テスト ユーザー\velkarin; removed afterwards, with the user's folder if the test made
// it.
class JapaneseUserFolder : public ::testing::Test {
protected:
    void SetUp() override {
        created_user_ = !fs::exists(user);
        fs::remove_all(folder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(created_user_ ? user : folder, ec);
    }

    static std::string slurp(const fs::path& path) {
        std::string content;
        std::string error;
        EXPECT_TRUE(read_text_file(path, content, error)) << error;
        return content;
    }

    const fs::path user = fs::path(L"C:\\Users\\テスト ユーザー");
    const fs::path folder = user / L"velkarin";

private:
    bool created_user_ = false;
};

}  // namespace

TEST_F(JapaneseUserFolder, FilesAreWrittenReplacedReadCopiedAsideAndTidiedThroughWidePaths) {
    const fs::path settings = folder / "settings.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(settings, "{\"a\": 1}", error, true)) << error;
    ASSERT_TRUE(write_file_atomically(settings, "{\"a\": 2}", error)) << error;
    EXPECT_EQ(slurp(settings), "{\"a\": 2}");

    const fs::path japanese_name = folder / L"記録 のコピー.json";
    ASSERT_TRUE(write_file_atomically(japanese_name, "[]", error)) << error;
    EXPECT_EQ(slurp(japanese_name), "[]");

    ASSERT_TRUE(keep_copy_aside(settings, error)) << error;
    const fs::path leftover = folder / ".settings.json.tmp-1a2b";
    ASSERT_TRUE(write_file_atomically(leftover, "half", error)) << error;
    EXPECT_EQ(remove_leftover_temporaries(settings), 1);

    const std::vector<std::string> names = names_in(folder);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "settings.json");
    EXPECT_EQ(names[1].rfind("settings.json.bak-", 0), 0u) << names[1];
    EXPECT_EQ(names[2], "記録 のコピー.json");
    EXPECT_EQ(slurp(folder / fs::path(std::u8string(names[1].begin(), names[1].end()))),
              "{\"a\": 2}");

    // A message about a file there names it in UTF-8.
    std::string content;
    EXPECT_FALSE(read_text_file(folder / "missing.json", content, error));
    EXPECT_NE(error.find("'C:\\Users\\テスト ユーザー\\velkarin\\missing.json'"), std::string::npos)
        << error;
}

TEST_F(JapaneseUserFolder, TheActivityLogRoundTrips) {
    const fs::path log = folder / "activity.csv";
    fs::create_directories(folder);
    std::string error;
    std::size_t written = 0;
    ASSERT_TRUE(append_activity_lines(
        log, {"2026-12-15T07:16:00+09:00,1,0.5,0.6,0", "2026-12-15T07:17:00+09:00,2,1,1.2,0"},
        written, error))
        << error;
    // A line a crash cut short is cut back before the next append.
    {
        std::string cut = slurp(log) + "2026-12-15T07:18:00+09";
        ASSERT_TRUE(write_file_atomically(log, cut, error)) << error;
    }
    ASSERT_TRUE(
        append_activity_lines(log, {"2026-12-15T07:18:00+09:00,3,1.5,1.8,0"}, written, error))
        << error;
    EXPECT_EQ(slurp(log), std::string(ACTIVITY_HEADER) +
                              "\n"
                              "2026-12-15T07:16:00+09:00,1,0.5,0.6,0\n"
                              "2026-12-15T07:17:00+09:00,2,1,1.2,0\n"
                              "2026-12-15T07:18:00+09:00,3,1.5,1.8,0\n");

    std::vector<long long> entries;
    ActivityReadStats stats;
    ASSERT_TRUE(read_activity_log(
        log, [&entries](const ActivityLine& line) { entries.push_back(line.entries); }, stats,
        error))
        << error;
    EXPECT_EQ(entries, (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(stats.skipped, 0u);
}

TEST_F(JapaneseUserFolder, TheHistoryFileRoundTrips) {
    const fs::path file = folder / "history.json";
    {
        HistoryManager history(file);
        StdoutCapture out;
        history.add_record(12.5, 15.7);
        history.add_record(3.0, 2.675);
        EXPECT_EQ(out.take(), "履歴を保存しました: 1件\n履歴を保存しました: 2件\n");
    }
    HistoryManager again(file);
    ASSERT_EQ(again.get_all().size(), 2u);
    EXPECT_EQ(again.get_all()[0]["rotations"], 3.0);
    EXPECT_EQ(again.get_all()[1]["distance"], 15.7);
}
