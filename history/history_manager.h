#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace velkarin {

// The history store: the list of records, newest first, and the history file. One instance
// for the whole run, used on the GUI thread.
class HistoryManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Reads the file at `filepath`. `now` gives the wall-clock time of added records.
    explicit HistoryManager(
        std::filesystem::path filepath,
        Clock now = [] { return std::chrono::system_clock::now(); });

    // The list in the file, entries as they stand; empty when the file is missing, unreadable
    // or not an array. Records whose save has failed so far are put in front, so a reload
    // never loses them. Does not assign `history_list`.
    nlohmann::ordered_json load_history();

    // Writes `history_list` to the file (atomically, creating missing folders) and reports
    // the outcome on standard output.
    void save_history();

    // Adds a record at the front and saves, unless both values are 0 or below.
    void add_record(double rotations, double distance);

    nlohmann::ordered_json& get_all() { return history_list; }

    const std::filesystem::path filepath;
    nlohmann::ordered_json history_list;

private:
    Clock now_;
    // The file on disk failed to load or is not an array: keep a copy before replacing it.
    bool unreadable_file_on_disk_ = false;
    // Records added in this run that no save has written yet, newest first.
    nlohmann::ordered_json unsaved_records_ = nlohmann::ordered_json::array();
};

// `value` correctly rounded to `decimals` places (ties to even on the exact binary value).
double round_decimal(double value, int decimals);

// "%Y/%m/%d %H:%M" in local time.
std::string format_record_time(std::chrono::system_clock::time_point time);

}  // namespace velkarin
