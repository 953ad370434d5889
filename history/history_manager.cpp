/*
 * Keeps the history records in memory and mirrors them to one JSON file. A new record goes into
 * both the full list and a list of unwritten ones, and then the whole file is rewritten. A
 * successful save empties the unwritten list; until then, loading puts those records ahead of the
 * file's entries. Loading also notes whether the file was unusable, which makes the next save keep
 * a copy of it first.
 */
#include "history_manager.h"

#include <charconv>

#include "common/console.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/local_time.h"
#include "common/number_format.h"
#include "common/text_file.h"

namespace velkarin {

// Rounds by way of decimal text: 2.25 to one place becomes "2.2" and is read back as 2.2.
double round_decimal(double value, int decimals) {
    const std::string text = format_fixed(value, decimals);
    double rounded = value;  // a value that is not finite stays as it is
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

std::string format_record_time(std::chrono::system_clock::time_point time) {
    return format_local_time(time, "%Y/%m/%d %H:%M");
}

HistoryManager::HistoryManager(std::filesystem::path filepath_, Clock now)
    : filepath(std::move(filepath_)), now_(std::move(now)) {
    // Done in the body because load_history uses unsaved_records_, which is declared after
    // history_list and so is not yet constructed while that member is initialised.
    history_list = load_history();
}

nlohmann::ordered_json HistoryManager::load_history() {
    // With A unsaved and B, C in the file, the result is A, B, C, still newest first.
    nlohmann::ordered_json list = unsaved_records_;
    std::error_code ec;
    if (!std::filesystem::exists(filepath, ec)) {
        unreadable_file_on_disk_ = false;
        return list;
    }
    std::string error;
    nlohmann::ordered_json parsed;
    const bool loaded = read_json_file(filepath, parsed, error);
    if (!loaded)
        console_line("History load error: " + error);
    unreadable_file_on_disk_ = !loaded || !parsed.is_array();
    if (!unreadable_file_on_disk_)
        for (auto& entry : parsed)
            list.push_back(std::move(entry));
    return list;
}

void HistoryManager::save_history() {
    std::string error;
    if (unreadable_file_on_disk_) {
        // If no copy can be made, the save is given up and the file stays untouched; the records
        // remain in unsaved_records_ for the next attempt.
        if (!keep_copy_aside(filepath, error)) {
            console_line("History save error: " + error);
            return;
        }
        unreadable_file_on_disk_ = false;
    }
    const std::string text = write_json(history_list, JsonFlavour::Utf8);
    if (!write_file_atomically(filepath, text, error, true)) {
        console_line("History save error: " + error);
        return;
    }
    // Reached only after a successful write. This relies on history_list containing every unsaved
    // record, since that list is what was written.
    unsaved_records_ = nlohmann::ordered_json::array();
    console_line("履歴を保存しました: " + std::to_string(history_list.size()) + "件");
}

void HistoryManager::add_record(double rotations, double distance) {
    // One positive value is enough: 0 turns with 1.5 m is still recorded.
    if (rotations <= 0 && distance <= 0)
        return;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["datetime"] = format_record_time(now_());
    record["rotations"] = round_decimal(rotations, 1);
    record["distance"] = round_decimal(distance, 2);
    history_list.insert(history_list.begin(), record);
    unsaved_records_.insert(unsaved_records_.begin(), record);
    save_history();
}

}  // namespace velkarin
