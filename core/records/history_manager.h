#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/common/failure_episode.h"
#include "core/common/text_file.h"

namespace velkarin {

// Told about every write of the history file, so that records not yet in the file survive a
// crash (the pending gains file keeps them). Called on the history store's thread.
class HistoryJournal {
public:
    virtual ~HistoryJournal() = default;
    // Right before the history file is replaced by `text`. `unsaved` are the records, newest
    // first, that `text` holds and the file on disk may not hold yet.
    virtual void before_history_write(const nlohmann::ordered_json& unsaved,
                                      const std::string& text) = 0;
    // The file has been replaced: every record is in it.
    virtual void after_history_write() = 0;
};

// The history store: the list of records, newest first, and the history file. One instance
// for the whole run, used on the GUI thread.
class HistoryManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Outcome of each save: whether it succeeded, and the failure's description.
    using SaveListener = std::function<void(bool saved, const std::string& error)>;

    // Reads the file at `filepath`. `now` gives the wall-clock time of added records; `ops`
    // writes the file.
    explicit HistoryManager(
        std::filesystem::path filepath, Clock now = [] { return std::chrono::system_clock::now(); },
        FileOps ops = {});

    // Reads the file again (the history window and its export do, to show what is on disk)
    // and, when it could be read, makes `history_list` its entries with the records whose save
    // has failed so far in front. When it cannot be read, does not parse or is not a list,
    // `history_list` stays as it is, the file is not copied aside at the next save, a console
    // line says why and false comes back with the reason in `error`.
    bool reload(std::string& error);

    // Writes `history_list` to the file (atomically, creating missing folders), reports the
    // outcome on standard output and to the save listener, and tells the journal before and
    // after. Every success prints its line; of a run of failures, the first and at most one
    // reminder an hour are printed.
    void save_history();

    // Adds a record at the front and saves, unless both values are 0 or below.
    void add_record(double rotations, double distance);

    // Adds finished records (newest first, each with its own date and time) at the front and
    // saves once. Nothing happens for an empty list.
    void add_records(const nlohmann::ordered_json& records);

    // Saves again when records added in this run have not reached the file yet.
    void retry_save();
    bool has_unsaved_records() const { return !unsaved_records_.empty(); }

    nlohmann::ordered_json& get_all() { return history_list; }

    // Wiring by the owner; either may be left unset. The journal must outlive the store's use.
    void set_save_listener(SaveListener listener) { save_listener_ = std::move(listener); }
    void set_journal(HistoryJournal* journal) { journal_ = journal; }

    const std::filesystem::path filepath;
    nlohmann::ordered_json history_list;

private:
    enum class FileRead { Read, Failed, NotAList };
    // The list in the file, entries as they stand, behind the records whose save has failed
    // so far; a missing file is an empty list.
    FileRead _read_file(nlohmann::ordered_json& list, std::string& error) const;
    // The first load, by the constructor: the file's list, or only the unsaved records when it
    // is unreadable or not a list, and then the file is copied aside before the first save.
    nlohmann::ordered_json load_history();
    void _report(bool saved, const std::string& error);

    Clock now_;
    FileOps ops_;
    FailureEpisode failures_;  // spaces the lines of a save that keeps failing
    SaveListener save_listener_;
    HistoryJournal* journal_ = nullptr;
    // The file on disk failed to load or is not an array: keep a copy before replacing it.
    bool unreadable_file_on_disk_ = false;
    // Records added in this run that no save has written yet, newest first.
    nlohmann::ordered_json unsaved_records_ = nlohmann::ordered_json::array();
};

// `value` correctly rounded to `decimals` places (ties to even on the exact binary value).
double round_decimal(double value, int decimals);

// "%Y/%m/%d %H:%M" in local time.
std::string format_record_time(std::chrono::system_clock::time_point time);

// A history record: the date and time text, turns rounded to 1 decimal, metres to 2.
nlohmann::ordered_json make_record(const std::string& datetime, double rotations, double distance);

}  // namespace velkarin
