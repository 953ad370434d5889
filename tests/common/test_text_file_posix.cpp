// The text files' POSIX-only cases: a write cut short by a file size limit (as a full disk
// would cut it) and the files' modes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "core/common/text_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velkarin;

namespace {
using TempDir = velkarin::testing::TempDirTest;
}  // namespace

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

TEST_F(TempDir, StreamedAtomicWriteThatRunsOutOfSpaceKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const fs::path file = dir / "export.csv";
    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "old export", error));

    // The disk fills up: the sink refuses, the producer stops, the write's failure is told.
    int pieces = 0;
    bool written = true;
    {
        const velkarin::testing::FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.set());
        written = write_file_atomically_streamed(
            file,
            [&pieces](const TextSink& sink, std::string&) {
                while (pieces < 100 && sink(std::string(10000, 'y')))
                    ++pieces;
                return pieces == 100;
            },
            error);
    }
    EXPECT_FALSE(written);
    EXPECT_LT(pieces, 100);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(slurp(file), "old export");
    EXPECT_EQ(entries(), std::vector<std::string>{"export.csv"});
}
