#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "common/text_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velkarin;

namespace {
using TempDir = velkarin::testing::TempDirTest;
}  // namespace

TEST_F(TempDir, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    const fs::path file = dir / "a.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "first", error)) << error;
    ASSERT_TRUE(write_file_atomically(file, "second", error)) << error;
    EXPECT_EQ(slurp(file), "second");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.json"});
}

TEST_F(TempDir, AtomicWriteCreatesFoldersOnlyWhenAsked) {
    const fs::path file = dir / "x" / "y" / "h.json";
    std::string error;
    EXPECT_FALSE(write_file_atomically(file, "[]", error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(write_file_atomically(file, "[]", error, true)) << error;
    EXPECT_EQ(slurp(file), "[]");
}

TEST_F(TempDir, WriteThatRunsOutOfSpaceKeepsTheOldFile) {
    const fs::path file = dir / "h.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "old content", error));

    // A file size limit makes the write fail half-way, as a full disk would.
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = write_file_atomically(file, std::string(100000, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(slurp(file), "old content");
    EXPECT_EQ(entries(), std::vector<std::string>{"h.json"});
}

TEST_F(TempDir, ReadFailsOnMissingFileAndFolder) {
    std::string content;
    std::string error;
    EXPECT_FALSE(read_text_file(dir / "missing.json", content, error));
    EXPECT_NE(error.find("missing.json"), std::string::npos);
    EXPECT_FALSE(read_text_file(dir, content, error));
}

TEST_F(TempDir, CopyAsideKeepsEveryCopy) {
    const fs::path file = dir / "config.json";
    std::string error;
    EXPECT_TRUE(keep_copy_aside(file, error));  // nothing to copy
    EXPECT_TRUE(entries().empty());
    std::ofstream(file) << "garbage";
    ASSERT_TRUE(keep_copy_aside(file, error)) << error;
    ASSERT_TRUE(keep_copy_aside(file, error)) << error;
    const auto names = entries();
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_EQ(name.rfind("config.json", 0), 0u) << name;
        EXPECT_EQ(slurp(dir / name), "garbage");
    }
}

// A settings file may hold a password in a custom URL: neither the file nor a copy of it is
// readable by other users, whatever the umask and the old file's mode.
TEST_F(TempDir, WrittenFilesAndCopiesAsideAreReadableByTheOwnerOnly) {
    const mode_t saved_umask = ::umask(0);  // the mode alone must keep others out
    const fs::path file = dir / "config.json";
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms::all);
    std::string error;
    EXPECT_TRUE(keep_copy_aside(file, error)) << error;
    EXPECT_TRUE(write_file_atomically(file, "new", error)) << error;
    ::umask(saved_umask);
    for (const auto& name : entries()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(entries().size(), 2u);
}
