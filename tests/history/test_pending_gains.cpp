// The pending gains file: checkpoints, the commit into the history file and the recovery at
// the next start, with a crash or a failure injected at each step of the commit. Built for Linux
// and for Windows; a process ended by a file size limit is in test_pending_gains_posix.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/records/history_manager.h"
#include "core/records/pending_gains.h"
#include "tests/history/pending_gains_test.h"

using namespace velkarin;
using velkarin::testing::PendingGainsTest;
using velkarin::testing::ProgramRun;
using velkarin::testing::ScriptedDisk;
using velkarin::testing::SimulatedCrash;
using velkarin::testing::StdoutCapture;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The extra ".pending" goes before the extension, and the folder stays that of the history file.
TEST(PendingGainsFile, LiesBesideTheHistoryFile) {
    EXPECT_EQ(pending_gains_file("/data/history.json"), fs::path("/data/history.pending.json"));
}

TEST_F(PendingGainsTest, CheckpointWritesTheGainsAndTheCommitLeavesOneRecordAndNoFile) {
    put(history_file(), "[]");
    StdoutCapture out;
    ProgramRun run(dir, {}, "2024/05/01 23:10");
    EXPECT_TRUE(run.pending.recover().empty());
    run.pending.checkpoint(2.5, 3.14159);
    // The checkpoint is written in the background, so the file may be read only after this wait.
    run.pending.wait_for_checkpoint();
    // Pins the exact text, including the key order and the indent of four. The distance keeps all
    // its digits, unlike the two decimals of the list window.
    EXPECT_EQ(slurp(pending_file()),
              "{\n"
              "    \"gains\": {\n"
              "        \"datetime\": \"2024/05/01 23:10\",\n"
              "        \"rotations\": 2.5,\n"
              "        \"distance\": 3.14159\n"
              "    }\n"
              "}");
    // The final figures differ from the checkpoint's 2.5 and 3.14159, which shows that the commit
    // stores its own arguments and does not add the checkpoint as a second record.
    run.pending.commit(3.0, 3.77);
    EXPECT_FALSE(fs::exists(pending_file()));
    EXPECT_EQ(history_on_disk(), Json::array({record("2024/05/01 23:10", 3.0, 3.77)}));
    // The whole output is this one line, so the recovery and the checkpoint must print nothing.
    EXPECT_EQ(out.take(), "履歴を保存しました: 1件\n");
}

TEST_F(PendingGainsTest, UnchangedGainsAreNotWrittenAgainAndResetDropsThem) {
    int writes = 0;
    FileOps counting;
    // Counts and then passes on to the real write, so the files still appear on disk as usual.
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
    // The second checkpoint carried the same gains as the one already written, so it must not
    // touch the disk.
    EXPECT_EQ(writes, 1);
    // Discarding removes the checkpoint without turning it into a record, hence no history file
    // either.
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
        // Leaving this block without a commit plays the kill: only what the checkpoint put on disk
        // survives.
        ProgramRun run(dir, {}, "2024/05/01 01:15");
        run.pending.recover();
        run.pending.checkpoint(10.5, 13.19);
        run.pending.wait_for_checkpoint();
    }  // killed: no commit
    // The recovered record carries the time of the killed run and stands before the older one.
    expect_after_restarts(Json::array(
        {record("2024/05/01 01:15", 10.5, 13.19), record("2024/04/30 22:00", 9.0, 11.31)}));
}

TEST_F(PendingGainsTest, CrashAtEachStepOfTheCommitNeitherLosesNorDoublesTheRecord) {
    // The commit's operations: 0 the pending file with the record and the history file's
    // stamp, 1 the history file, 2 the removal of the pending file.
    const struct {
        // Index of the file operation, counted from the moment the disk is armed.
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
        // Every step starts from an empty folder, so nothing left by the previous crash can decide
        // the result.
        fs::remove_all(dir);
        fs::create_directories(dir);
        put(history_file(),
            R"([{"datetime": "2024/04/30 22:00", "rotations": 9.0, "distance": 11.31}])");
        {
            StdoutCapture out;
            ProgramRun run(dir, disk.ops(), "2024/05/01 06:30");
            run.pending.recover();
            // The same figures as in the commit below. After a crash before operation 0 only this
            // checkpoint is on disk, and the recovery must still arrive at the same record.
            run.pending.checkpoint(7.5, 9.42);
            run.pending.wait_for_checkpoint();
            // Armed only after the checkpoint has been written, otherwise that write would be
            // counted as operation 0. A crash after operation 1 is the delicate case: both files
            // then hold the record, and the next start must not add it again.
            disk.arm(step.operation, step.action);
            EXPECT_THROW(run.pending.commit(7.5, 9.42), SimulatedCrash);
            // No operation has the index -1, so this disarms the disk before the run is torn down
            // and the restarts follow.
            disk.arm(-1, ScriptedDisk::Action::Fail);
            out.take();
        }
        expect_after_restarts(Json::array(
            {record("2024/05/01 06:30", 7.5, 9.42), record("2024/04/30 22:00", 9.0, 11.31)}));
    }
}

TEST_F(PendingGainsTest, CrashAtEachStepOfTheRecoveryNeitherLosesNorDoublesTheRecord) {
    // The recovery goes through three operations as well, and the expected throw confirms that
    // each of them is reached.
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
            // The record keeps the killed run's time, not the 2024/05/02 07:00 of the run that
            // crashed while recovering it.
            expect_after_restarts(Json::array({record("2024/05/01 03:00", 12.0, 15.08)}));
        }
    }
}

// Unlike a crash, a failure is reported to the caller, so the commit returns and the program goes
// on. There is no checkpoint beforehand: if operation 0 fails and the program is then killed, the
// record can only survive because the commit went on to write the history file.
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
                // Disarmed before the retry, which has to meet a working disk.
                disk.arm(-1, ScriptedDisk::Action::Fail);
                // The record stays in the list whatever failed.
                EXPECT_EQ(run.history.history_list,
                          Json::array({record("2024/05/01 06:30", 7.5, 9.42)}));
                if (!killed_before_the_retry) {
                    // The history file is retried first, then a checkpoint with nothing to keep
                    // follows; after both, no record may still count as unsaved.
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
        // The failed record now exists on disk only in the pending file. This checkpoint rewrites
        // that file, so it must carry the record along with the new gains, or the kill below would
        // lose 1.0 turns.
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
    // A single entry means that the bad file was renamed, not copied, and that no history file was
    // created. It also guards the access to names[0].
    ASSERT_EQ(names.size(), 1u);
    // Only the prefix is compared, because the rest of the backup's name is not fixed.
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
    // A clock moved by hand, so that hours of retries pass without waiting.
    std::chrono::steady_clock::time_point now{};
    // Atomic because the write hook may run on the background thread while the test changes the
    // flag.
    std::atomic<bool> broken{true};
    std::string broken_file;
    FileOps ops;
    ops.now = [&now] { return now; };
    ops.write = [&](const fs::path& path, const std::string& text, std::string& error,
                    bool create_folders) {
        // Only the file under test fails; writes to the other one go through, so each case sees
        // the messages of one file alone.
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
             // The gains are the same each time, yet they are tried again: unchanged gains are
             // skipped only once they have been written.
             run.pending.checkpoint(1.0, 1.26);
             run.pending.wait_for_checkpoint();
         },
         "Pending gains save error: injected: no space left on device",
         "Pending gains saved again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Clears what the previous case left, so its record or checkpoint does not enter this one.
        for (const auto& name : entries())
            fs::remove(dir / name);
        broken_file = c.file;
        broken = true;
        ProgramRun run(dir, ops);
        StdoutCapture out;
        c.first(run);
        // 1000 retries of 9 s make 9000 s, or 2.5 hours. An hour is 400 retries, so reminders fall
        // due near retries 400 and 800, and a third would need 1200. With the first failure that
        // makes three error lines.
        for (int i = 0; i < 1000; ++i) {
            now += std::chrono::seconds(9);
            c.retry(run);
        }
        broken = false;
        now += std::chrono::seconds(9);
        c.retry(run);
        // For the history file this extra retry finds nothing left to save and must stay silent,
        // as the expected lines end with a single end message.
        c.retry(run);  // the outcome of a background write shows at the next checkpoint
        const std::vector<std::string> lines = lines_of(out.take());
        const std::vector<std::string> expected = {c.error_line, c.error_line, c.error_line,
                                                   c.end_line};
        EXPECT_EQ(lines, expected);
    }
}
