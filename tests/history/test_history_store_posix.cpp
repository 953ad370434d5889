// The history file's POSIX-only case: a save that a file size limit (as a full disk would) cuts
// short before the rename.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "core/records/history_manager.h"
#include "tests/history/history_store_test.h"

using namespace velkarin;
using velkarin::testing::HistoryStore;
using velkarin::testing::StdoutCapture;
using Json = nlohmann::ordered_json;

TEST_F(HistoryStore, SaveInterruptedBeforeTheRenameLeavesTheOldFileIntact) {
    HistoryManager history = make(file());
    history.add_record(1.0, 1.0);
    const std::string before = slurp(file());

    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = before.size() + 10;  // room for the old file, not for the new one
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    StdoutCapture out;
    history.add_record(2.0, 2.0);
    const std::string printed = out.take();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(printed.rfind("History save error: ", 0), 0u) << printed;
    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"history.json"});
    EXPECT_EQ(history.history_list.size(), 2u);
}
