// Atomic writes, reads and copies aside of text files; built for Linux and for Windows. The
// cases that need POSIX (a file size limit, file modes) are in test_text_file_posix.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/common/text_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velkarin;

namespace {
using TempDir = velkarin::testing::TempDirTest;
}  // namespace

// The second write meets an existing file, so replacing is covered as well as creating; listing
// the folder shows that no temporary file stays beside the target.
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
    // Both x and y are missing, so without the fourth argument the write must fail and say why;
    // with true it creates the two levels first.
    EXPECT_FALSE(write_file_atomically(file, "[]", error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(write_file_atomically(file, "[]", error, true)) << error;
    EXPECT_EQ(slurp(file), "[]");
}

TEST_F(TempDir, ReadFailsOnMissingFileAndFolder) {
    std::string content;
    std::string error;
    EXPECT_FALSE(read_text_file(dir / "missing.json", content, error));
    // The error text has to carry the file's name, not just a reason.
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
    // The original and its two copies: the second copy must take a new name rather than overwrite
    // the first.
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        // rfind with position 0 can match at the start alone, so this is a prefix test: a copy's
        // name begins with the original's.
        EXPECT_EQ(name.rfind("config.json", 0), 0u) << name;
        EXPECT_EQ(slurp(dir / name), "garbage");
    }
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
                // The letter follows from the length so far, so neighbouring pieces differ:
                // lengths 0, 1 and 101 give 'a', 'b' and 'x' (101 % 26 = 23). A piece lost,
                // repeated or out of order then breaks the comparison.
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
            // The sink's result is not looked at: the producer's own false makes the write fail,
            // and its message must reach the caller unchanged.
            sink(std::string(200000, 'x'));
            produce_error = "cannot read 'activity.csv': Input/output error";
            return false;
        },
        error));
    EXPECT_EQ(error, "cannot read 'activity.csv': Input/output error");
    EXPECT_EQ(slurp(file), "old export");
    EXPECT_EQ(entries(), std::vector<std::string>{"export.csv"});
}
