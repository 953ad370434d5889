#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>

#include "core/records/history_manager.h"
#include "tests/support/temp_dir.h"

namespace velkarin::testing {

// 2024/05/01 09:05:30 local time, moved on by `minutes`.
inline std::chrono::system_clock::time_point local_time(int minutes = 0, int seconds = 30) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 5 + minutes;
    t.tm_sec = seconds;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// A fresh folder for history.json and a history whose clock the test sets.
class HistoryStore : public TempDirTest {
protected:
    std::filesystem::path file() const { return dir / "history.json"; }
    HistoryManager make(const std::filesystem::path& path) {
        return HistoryManager(path, [this] { return now; });
    }
    std::chrono::system_clock::time_point now = local_time();
};

}  // namespace velkarin::testing
