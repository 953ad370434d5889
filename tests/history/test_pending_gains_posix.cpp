// The pending gains' POSIX-only case: a program ended by a file size limit (SIGXFSZ) while it
// writes a checkpoint, run in a child process.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/history/pending_gains_test.h"

using namespace velkarin;
using velkarin::testing::PendingGainsTest;
using velkarin::testing::ProgramRun;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST_F(PendingGainsTest, CrashWhileACheckpointIsWrittenKeepsThePreviousOne) {
    {
        ProgramRun run(dir, {}, "2024/05/01 01:15");
        run.pending.recover();
        run.pending.checkpoint(4.0, 5.03);
        run.pending.wait_for_checkpoint();
    }
    const auto pending_size = fs::file_size(pending_file());
    // A second run dies inside the write of its next checkpoint: a file size limit ends the
    // process with SIGXFSZ once 20 bytes of the temporary file are written.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 20;
        setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        ProgramRun run(dir, {}, "2024/05/01 01:16");
        run.pending.checkpoint(4.5, 5.65);
        run.pending.wait_for_checkpoint();
        _exit(0);  // not reached when the write ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> left = entries();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".history.pending.json.tmp-", 0), 0u) << left[0];
    EXPECT_EQ(fs::file_size(dir / left[0]), 20u);  // half written, left where it was
    EXPECT_EQ(left[1], "history.pending.json");
    EXPECT_EQ(fs::file_size(pending_file()), pending_size);

    // The next start recovers the previous checkpoint beside it and removes it.
    expect_after_restarts(Json::array({record("2024/05/01 01:15", 4.0, 5.03)}));
    EXPECT_EQ(entries(), std::vector<std::string>{"history.json"});
}
