/*
 * Keeps the list of history records in memory and writes it whole to a JSON file on each save.
 * Added records go to the front of both history_list and unsaved_records_, and the second list is
 * emptied only once a write has succeeded. Reading puts those unsaved records in front of the
 * file's entries, so a failed save does not lose them on a reload. The journal is told before and
 * after the write, and the listener hears how each save ended.
 */
#include "core/records/history_manager.h"

#include <charconv>

#include "core/common/console.h"
#include "core/common/json_reader.h"
#include "core/common/json_writer.h"
#include "core/common/local_time.h"
#include "core/common/number_format.h"
#include "core/common/text_file.h"

namespace velkarin {

double round_decimal(double value, int decimals) {
    // Rounding goes through decimal text, so the result is the double closest to the printed
    // number: 0.6283 with 2 decimals becomes "0.63" and then 0.63.
    const std::string text = format_fixed(value, decimals);
    double rounded = value;  // a value that is not finite stays as it is
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

std::string format_record_time(std::chrono::system_clock::time_point time) {
    return format_local_time(time, "%Y/%m/%d %H:%M");
}

nlohmann::ordered_json make_record(const std::string& datetime, double rotations, double distance) {
    // An ordered object keeps its keys in the order they are added here, which is the order they
    // are written in.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["datetime"] = datetime;
    record["rotations"] = round_decimal(rotations, 1);
    record["distance"] = round_decimal(distance, 2);
    return record;
}

HistoryManager::HistoryManager(std::filesystem::path filepath_, Clock now, FileOps ops)
    : filepath(std::move(filepath_)),
      now_(std::move(now)),
      ops_(std::move(ops)),
      failures_(ops_.now) {
    history_list = load_history();
}

HistoryManager::FileRead HistoryManager::_read_file(nlohmann::ordered_json& list,
                                                    std::string& error) const {
    list = unsaved_records_;
    std::error_code ec;
    if (!std::filesystem::exists(filepath, ec))
        return FileRead::Read;
    nlohmann::ordered_json parsed;
    if (!read_json_file(filepath, parsed, error))
        return FileRead::Failed;
    if (!parsed.is_array()) {
        error = "'" + path_text(filepath) + "': the top-level value is " + parsed.type_name() +
                ", not a list";
        return FileRead::NotAList;
    }
    for (auto& entry : parsed)
        list.push_back(std::move(entry));
    return FileRead::Read;
}

nlohmann::ordered_json HistoryManager::load_history() {
    nlohmann::ordered_json list;
    std::string error;
    const FileRead read = _read_file(list, error);
    // A file that holds JSON but no list counts as an empty history without a word.
    if (read == FileRead::Failed)
        console_line("History load error: " + error);
    // Remembered for save_history, which must set the old file aside before replacing content that
    // never reached the list.
    unreadable_file_on_disk_ = read != FileRead::Read;
    return read == FileRead::Read ? list : unsaved_records_;
}

bool HistoryManager::reload(std::string& error) {
    nlohmann::ordered_json list;
    if (_read_file(list, error) != FileRead::Read) {
        console_line("History load error: " + error);
        return false;
    }
    // The list is replaced only after a complete read. Changes made through get_all that no save
    // has written are replaced with it.
    history_list = std::move(list);
    unreadable_file_on_disk_ = false;
    return true;
}

void HistoryManager::save_history() {
    const std::string text = write_json(history_list, JsonFlavour::Utf8);
    if (journal_ != nullptr)
        journal_->before_history_write(unsaved_records_, text);
    std::string error;
    if (unreadable_file_on_disk_) {
        // When the copy fails, the save stops with the flag still set: the file on disk is left
        // alone and the next save tries the copy again.
        if (!keep_copy_aside(filepath, error)) {
            _report(false, error);
            return;
        }
        // Cleared before the write, so that a retry after a failed write does not make a second
        // copy.
        unreadable_file_on_disk_ = false;
    }
    if (!ops_.write(filepath, text, error, true)) {
        _report(false, error);
        return;
    }
    unsaved_records_ = nlohmann::ordered_json::array();
    if (journal_ != nullptr)
        journal_->after_history_write();
    console_line("履歴を保存しました: " + std::to_string(history_list.size()) + "件");
    _report(true, "");
}

void HistoryManager::_report(bool saved, const std::string& error) {
    if (saved)
        failures_.succeeded();
    else if (failures_.failed())
        console_line("History save error: " + error);
    // The listener gets every outcome, including failures whose console line is held back.
    if (save_listener_)
        save_listener_(saved, error);
}

void HistoryManager::add_record(double rotations, double distance) {
    if (rotations <= 0 && distance <= 0)
        return;
    add_records(nlohmann::ordered_json::array(
        {make_record(format_record_time(now_()), rotations, distance)}));
}

void HistoryManager::add_records(const nlohmann::ordered_json& records) {
    if (records.empty())
        return;
    history_list.insert(history_list.begin(), records.begin(), records.end());
    // Both lists take the records before the save, because the journal is handed unsaved_records_
    // there.
    unsaved_records_.insert(unsaved_records_.begin(), records.begin(), records.end());
    save_history();
}

void HistoryManager::retry_save() {
    if (has_unsaved_records())
        save_history();
}

}  // namespace velkarin
