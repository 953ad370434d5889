#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/common/text_file.h"
#include "tests/support/file_size_limit.h"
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

TEST_F(TempDir, StreamedAtomicWriteTakesTheContentPieceByPiece) {
    const fs::path file = dir / "export.csv";
    std::string expected;
    std::string error;
    ASSERT_TRUE(write_file_atomically_streamed(
        file,
        [&expected](const TextSink& sink, std::string&) {
            // Pieces of every size around the 64 KiB buffer, one larger than it.
            for (const std::size_t size : {1u, 100u, 65535u, 65536u, 3u, 200000u, 70000u}) {
                const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
                expected += piece;
                if (!sink(piece))
                    return false;
            }
            return true;
        },
        error))
        << error;
    EXPECT_EQ(slurp(file), expected);
    EXPECT_EQ(entries(), std::vector<std::string>{"export.csv"});
}

TEST_F(TempDir, StreamedAtomicWriteThatFailsKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const fs::path file = dir / "export.csv";
    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "old export", error));

    // The producer fails after a buffer's worth and more has gone to the temporary file.
    EXPECT_FALSE(write_file_atomically_streamed(
        file,
        [](const TextSink& sink, std::string& produce_error) {
            sink(std::string(200000, 'x'));
            produce_error = "cannot read 'activity.csv': Input/output error";
            return false;
        },
        error));
    EXPECT_EQ(error, "cannot read 'activity.csv': Input/output error");
    EXPECT_EQ(slurp(file), "old export");
    EXPECT_EQ(entries(), std::vector<std::string>{"export.csv"});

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
