#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/common/text_file.h"
#include "core/records/history_manager.h"
#include "core/records/pending_gains.h"
#include "tests/support/temp_dir.h"

namespace velkarin::testing {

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
        scripted.write = [this, real](const std::filesystem::path& path, const std::string& text,
                                      std::string& error, bool create_folders) {
            return step([&] { return real.write(path, text, error, create_folders); }, error);
        };
        scripted.remove = [this, real](const std::filesystem::path& path, std::string& error) {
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
    ProgramRun(const std::filesystem::path& dir, FileOps ops = {},
               const char* now = "2024/05/01 09:05")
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

// A fresh folder for the history and pending gains files, with a scripted disk.
class PendingGainsTest : public TempDirTest {
protected:
    std::filesystem::path history_file() const { return dir / "history.json"; }
    std::filesystem::path pending_file() const { return dir / "history.pending.json"; }
    nlohmann::ordered_json history_on_disk() const {
        return std::filesystem::exists(history_file())
                   ? nlohmann::ordered_json::parse(slurp(history_file()))
                   : nlohmann::ordered_json::array();
    }
    static nlohmann::ordered_json record(const char* datetime, double rotations, double distance) {
        return make_record(datetime, rotations, distance);
    }
    // A start after whatever happened before: recovers, then a second start adds nothing.
    void expect_after_restarts(const nlohmann::ordered_json& expected_history) {
        StdoutCapture out;
        {
            ProgramRun restart(dir, {}, "2024/05/02 07:00");
            restart.pending.recover();
        }
        EXPECT_EQ(history_on_disk(), expected_history);
        EXPECT_FALSE(std::filesystem::exists(pending_file()));
        {
            ProgramRun again(dir, {}, "2024/05/02 07:01");
            EXPECT_TRUE(again.pending.recover().empty());
        }
        EXPECT_EQ(history_on_disk(), expected_history);
        out.take();
    }

    ScriptedDisk disk;
};

}  // namespace velkarin::testing
