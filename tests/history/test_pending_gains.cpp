// The pending gains file: checkpoints, the commit into the history file and the recovery at
// the next start, with a crash or a failure injected at each step of the commit.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/records/history_manager.h"
#include "core/records/pending_gains.h"
#include "tests/support/temp_dir.h"

using namespace velkarin;
using velkarin::testing::StdoutCapture;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The process ending at once, as a kill or a power cut would end it.
struct SimulatedCrash : std::runtime_error {
    SimulatedCrash() : std::runtime_error("crash") {}
};

// File operations that do what the disk does, except for one armed operation, counted from
// the arming: it fails, or the process "crashes" before or after it.
class ScriptedDisk {
public:
    enum class Action { Fail, CrashBefore, CrashAfter };

    void arm(int operation, Action action) {
        count_ = 0;
        armed_ = operation;
        action_ = action;
    }
    FileOps ops() {
        FileOps real;
        FileOps scripted;
        scripted.write = [this, real](const fs::path& path, const std::string& text,
                                      std::string& error, bool create_folders) {
            return step([&] { return real.write(path, text, error, create_folders); }, error);
        };
        scripted.remove = [this, real](const fs::path& path, std::string& error) {
            return step([&] { return real.remove(path, error); }, error);
        };
        return scripted;
    }

private:
    template <typename Operation>
    bool step(Operation operation, std::string& error) {
        if (count_++ != armed_)
            return operation();
        switch (action_) {
            case Action::Fail:
                error = "injected failure";
                return false;
            case Action::CrashBefore:
                throw SimulatedCrash();
            case Action::CrashAfter:
                operation();
                throw SimulatedCrash();
        }
        return false;
    }

    std::atomic<int> count_ = 0;
    int armed_ = -1;
    Action action_ = Action::Fail;
};

// One run of the program's history side on the test's folder.
struct ProgramRun {
    ProgramRun(const fs::path& dir, FileOps ops = {}, const char* now = "2024/05/01 09:05")
        : history(dir / "history.json", clock(now), ops),
          pending(dir / "history.pending.json", history, clock(now), ops) {}
    static HistoryManager::Clock clock(const char* text) {
        std::tm t{};
        std::sscanf(text, "%d/%d/%d %d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min);
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        const auto time = std::chrono::system_clock::from_time_t(std::mktime(&t));
        return [time] { return time; };
    }
    HistoryManager history;
    PendingGains pending;
};

class PendingGainsTest : public velkarin::testing::TempDirTest {
protected:
    fs::path history_file() const { return dir / "history.json"; }
    fs::path pending_file() const { return dir / "history.pending.json"; }
    Json history_on_disk() const {
        return fs::exists(history_file()) ? Json::parse(slurp(history_file())) : Json::array();
    }
    static Json record(const char* datetime, double rotations, double distance) {
        return make_record(datetime, rotations, distance);
    }
    // A start after whatever happened before: recovers, then a second start adds nothing.
    void expect_after_restarts(const Json& expected_history) {
        StdoutCapture out;
        {
            ProgramRun restart(dir, {}, "2024/05/02 07:00");
            restart.pending.recover();
        }
        EXPECT_EQ(history_on_disk(), expected_history);
        EXPECT_FALSE(fs::exists(pending_file()));
        {
            ProgramRun again(dir, {}, "2024/05/02 07:01");
            EXPECT_TRUE(again.pending.recover().empty());
        }
        EXPECT_EQ(history_on_disk(), expected_history);
        out.take();
    }

    ScriptedDisk disk;
};

}  // namespace

TEST(PendingGainsFile, LiesBesideTheHistoryFile) {
    EXPECT_EQ(pending_gains_file("/data/history.json"), fs::path("/data/history.pending.json"));
}

TEST_F(PendingGainsTest, CheckpointWritesTheGainsAndTheCommitLeavesOneRecordAndNoFile) {
    put(history_file(), "[]");
    StdoutCapture out;
    ProgramRun run(dir, {}, "2024/05/01 23:10");
    EXPECT_TRUE(run.pending.recover().empty());
    run.pending.checkpoint(2.5, 3.14159);
    run.pending.wait_for_checkpoint();
    EXPECT_EQ(slurp(pending_file()),
              "{\n"
              "    \"gains\": {\n"
              "        \"datetime\": \"2024/05/01 23:10\",\n"
              "        \"rotations\": 2.5,\n"
              "        \"distance\": 3.14159\n"
              "    }\n"
              "}");
    run.pending.commit(3.0, 3.77);
    EXPECT_FALSE(fs::exists(pending_file()));
    EXPECT_EQ(history_on_disk(), Json::array({record("2024/05/01 23:10", 3.0, 3.77)}));
    EXPECT_EQ(out.take(), "履歴を保存しました: 1件\n");
}

TEST_F(PendingGainsTest, UnchangedGainsAreNotWrittenAgainAndResetDropsThem) {
    int writes = 0;
    FileOps counting;
    counting.write = [&writes](const fs::path& p, const std::string& t, std::string& e, bool f) {
        ++writes;
        return write_file_atomically(p, t, e, f);
    };
    ProgramRun run(dir, counting);
    run.pending.recover();
    run.pending.checkpoint(1.0, 1.26);
    run.pending.wait_for_checkpoint();
    run.pending.checkpoint(1.0, 1.26);
    run.pending.wait_for_checkpoint();
    EXPECT_EQ(writes, 1);
    run.pending.discard();
    EXPECT_FALSE(fs::exists(pending_file()));
    EXPECT_FALSE(fs::exists(history_file()));
    run.pending.checkpoint(0.0, 0.0);  // after a reset: nothing to keep
    run.pending.wait_for_checkpoint();
    EXPECT_FALSE(fs::exists(pending_file()));
}

TEST_F(PendingGainsTest, KilledDuringAMeasurementTheLastCheckpointBecomesOneRecord) {
    put(history_file(),
        R"([{"datetime": "2024/04/30 22:00", "rotations": 9.0, "distance": 11.31}])");
    {
        ProgramRun run(dir, {}, "2024/05/01 01:15");
        run.pending.recover();
        run.pending.checkpoint(10.5, 13.19);
        run.pending.wait_for_checkpoint();
    }  // killed: no commit
    expect_after_restarts(Json::array(
        {record("2024/05/01 01:15", 10.5, 13.19), record("2024/04/30 22:00", 9.0, 11.31)}));
}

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

TEST_F(PendingGainsTest, CrashAtEachStepOfTheCommitNeitherLosesNorDoublesTheRecord) {
    // The commit's operations: 0 the pending file with the record and the history file's
    // stamp, 1 the history file, 2 the removal of the pending file.
    const struct {
        int operation;
        ScriptedDisk::Action action;
    } steps[] = {
        {0, ScriptedDisk::Action::CrashBefore}, {0, ScriptedDisk::Action::CrashAfter},
        {1, ScriptedDisk::Action::CrashBefore}, {1, ScriptedDisk::Action::CrashAfter},
        {2, ScriptedDisk::Action::CrashBefore}, {2, ScriptedDisk::Action::CrashAfter},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("operation " + std::to_string(step.operation) +
                     (step.action == ScriptedDisk::Action::CrashBefore ? ", before" : ", after"));
        fs::remove_all(dir);
        fs::create_directories(dir);
        put(history_file(),
            R"([{"datetime": "2024/04/30 22:00", "rotations": 9.0, "distance": 11.31}])");
        {
            StdoutCapture out;
            ProgramRun run(dir, disk.ops(), "2024/05/01 06:30");
            run.pending.recover();
            run.pending.checkpoint(7.5, 9.42);
            run.pending.wait_for_checkpoint();
            disk.arm(step.operation, step.action);
            EXPECT_THROW(run.pending.commit(7.5, 9.42), SimulatedCrash);
            disk.arm(-1, ScriptedDisk::Action::Fail);
            out.take();
        }
        expect_after_restarts(Json::array(
            {record("2024/05/01 06:30", 7.5, 9.42), record("2024/04/30 22:00", 9.0, 11.31)}));
    }
}

TEST_F(PendingGainsTest, CrashAtEachStepOfTheRecoveryNeitherLosesNorDoublesTheRecord) {
    for (int operation = 0; operation < 3; ++operation) {
        for (const auto action :
             {ScriptedDisk::Action::CrashBefore, ScriptedDisk::Action::CrashAfter}) {
            SCOPED_TRACE("operation " + std::to_string(operation));
            fs::remove_all(dir);
            fs::create_directories(dir);
            {
                ProgramRun killed(dir, {}, "2024/05/01 03:00");
                killed.pending.recover();
                killed.pending.checkpoint(12.0, 15.08);
                killed.pending.wait_for_checkpoint();
            }
            {
                StdoutCapture out;
                ProgramRun crashing(dir, disk.ops(), "2024/05/02 07:00");
                disk.arm(operation, action);
                EXPECT_THROW(crashing.pending.recover(), SimulatedCrash);
                disk.arm(-1, ScriptedDisk::Action::Fail);
                out.take();
            }
            expect_after_restarts(Json::array({record("2024/05/01 03:00", 12.0, 15.08)}));
        }
    }
}

TEST_F(PendingGainsTest, FailureAtEachStepOfTheCommitKeepsTheRecordForTheRetryOrTheNextStart) {
    for (int operation = 0; operation < 3; ++operation) {
        for (const bool killed_before_the_retry : {false, true}) {
            SCOPED_TRACE("operation " + std::to_string(operation) +
                         (killed_before_the_retry ? ", killed" : ", retried"));
            fs::remove_all(dir);
            fs::create_directories(dir);
            {
                StdoutCapture out;
                ProgramRun run(dir, disk.ops(), "2024/05/01 06:30");
                run.pending.recover();
                disk.arm(operation, ScriptedDisk::Action::Fail);
                run.pending.commit(7.5, 9.42);
                disk.arm(-1, ScriptedDisk::Action::Fail);
                // The record stays in the list whatever failed.
                EXPECT_EQ(run.history.history_list,
                          Json::array({record("2024/05/01 06:30", 7.5, 9.42)}));
                if (!killed_before_the_retry) {
                    run.history.retry_save();
                    run.pending.checkpoint(0.0, 0.0);
                    EXPECT_FALSE(run.history.has_unsaved_records());
                }
                out.take();
            }
            expect_after_restarts(Json::array({record("2024/05/01 06:30", 7.5, 9.42)}));
        }
    }
}

TEST_F(PendingGainsTest, RecordsWhoseSaveFailedStayBesideTheGainsOfTheNextMeasurement) {
    Json expected;
    {
        StdoutCapture out;
        ProgramRun run(dir, disk.ops(), "2024/05/01 06:30");
        run.pending.recover();
        disk.arm(1, ScriptedDisk::Action::Fail);  // the history file cannot be written
        run.pending.commit(1.0, 1.26);
        disk.arm(-1, ScriptedDisk::Action::Fail);
        run.pending.checkpoint(2.0, 2.51);  // the next measurement counts on
        run.pending.wait_for_checkpoint();
        out.take();
    }  // killed
    // The gains of the measurement that was running are the newest record.
    expect_after_restarts(Json::array(
        {record("2024/05/01 06:30", 2.0, 2.51), record("2024/05/01 06:30", 1.0, 1.26)}));
}

TEST_F(PendingGainsTest, UnreadablePendingFileIsKeptAsideAndAddsNothing) {
    put(pending_file(), "{ not json");
    StdoutCapture out;
    ProgramRun run(dir);
    EXPECT_TRUE(run.pending.recover().empty());
    EXPECT_EQ(out.take().rfind("Pending gains load error: ", 0), 0u);
    const auto names = entries();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("history.pending.json.bak-", 0), 0u);
    EXPECT_FALSE(fs::exists(history_file()));
}

TEST_F(PendingGainsTest, ANightOfFailingSavesPrintsItsStartHourlyRemindersAndItsEnd) {
    // Retries every 9 s for 2.5 hours, then a save that works.
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    std::chrono::steady_clock::time_point now{};
    std::atomic<bool> broken{true};
    std::string broken_file;
    FileOps ops;
    ops.now = [&now] { return now; };
    ops.write = [&](const fs::path& path, const std::string& text, std::string& error,
                    bool create_folders) {
        if (broken && path.filename() == broken_file) {
            error = "injected: no space left on device";
            return false;
        }
        return write_file_atomically(path, text, error, create_folders);
    };
    const struct {
        const char* file;
        std::function<void(ProgramRun&)> first;  // the save that begins the failures
        std::function<void(ProgramRun&)> retry;
        const char* error_line;
        const char* end_line;
    } cases[] = {
        {"history.json", [](ProgramRun& run) { run.pending.commit(1.0, 1.26); },
         [](ProgramRun& run) { run.history.retry_save(); },
         "History save error: injected: no space left on device", "履歴を保存しました: 1件"},
        {"history.pending.json",
         [](ProgramRun& run) {
             run.pending.checkpoint(1.0, 1.26);
             run.pending.wait_for_checkpoint();
         },
         [](ProgramRun& run) {
             run.pending.checkpoint(1.0, 1.26);
             run.pending.wait_for_checkpoint();
         },
         "Pending gains save error: injected: no space left on device",
         "Pending gains saved again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const auto& name : entries())
            fs::remove(dir / name);
        broken_file = c.file;
        broken = true;
        ProgramRun run(dir, ops);
        StdoutCapture out;
        c.first(run);
        for (int i = 0; i < 1000; ++i) {
            now += std::chrono::seconds(9);
            c.retry(run);
        }
        broken = false;
        now += std::chrono::seconds(9);
        c.retry(run);
        c.retry(run);  // the outcome of a background write shows at the next checkpoint
        const std::vector<std::string> lines = lines_of(out.take());
        const std::vector<std::string> expected = {c.error_line, c.error_line, c.error_line,
                                                   c.end_line};
        EXPECT_EQ(lines, expected);
    }
}
