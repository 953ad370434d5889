#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/common/background_writer.h"
#include "core/common/failure_episode.h"
#include "core/common/text_file.h"
#include "core/records/history_manager.h"

namespace velkarin {

// The gains not yet in the history file, kept in a small pending file beside it so that no
// way of ending the process loses them:
// - while measuring, checkpoint() writes the unsaved gains on a writer thread of its own;
// - commit() turns the gains into a history record through the history store, which tells
//   this journal before and after it replaces its file;
// - at the next start, recover() turns what a run that did not end normally left behind into
//   history records.
//
// The pending file holds the gains with the date and time of their checkpoint, the records
// that the history file may not hold yet, and, with those records, the size and FNV-1a hash
// of the history file that holds them. A commit writes the pending file with the records and
// that stamp, then the history file, then removes the pending file (or rewrites it with only
// the gains). Each write replaces its file atomically, so after a crash at any step the
// history file is either the old one (its stamp differs: the records are added) or the new one
// (its stamp matches: they are already in). The gains are never lost and never added twice.
//
// Every member runs on the GUI thread. The history store must outlive this object.
class PendingGains : public HistoryJournal {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Outcome of each write of the pending file, as for the stores' saves.
    using SaveListener = std::function<void(bool saved, const std::string& error)>;

    // The pending file is `file`; `history` is the store whose journal this becomes.
    PendingGains(
        std::filesystem::path file, HistoryManager& history,
        Clock now = [] { return std::chrono::system_clock::now(); }, FileOps ops = {});
    ~PendingGains() override;
    PendingGains(const PendingGains&) = delete;
    PendingGains& operator=(const PendingGains&) = delete;

    // At start-up, before anything else uses the history: a pending file left behind becomes
    // history records (the gains with their checkpoint's date and time, then the records the
    // history file lacks) and is removed. Returns the records added, newest first; an empty
    // array when there was nothing to recover. A file that cannot be read is kept aside.
    // Temporary files that writes of the pending or the history file left behind are removed.
    nlohmann::ordered_json recover();

    // The unsaved gains of the measurement: when they differ from the last checkpoint, they
    // are written with the current date and time on the writer thread. Never waits for the
    // disk. Also reports the outcome of the previous checkpoint to the save listener.
    void checkpoint(double rotations, double distance_m);

    // Saves the gains as one history record now (both 0 or below: no record) and leaves no
    // gains in the pending file. Waits for the disk.
    void commit(double rotations, double distance_m);

    // The gains were reset: they leave the pending file. Waits for the disk.
    void discard();

    // Waits until the last checkpoint has reached the disk (or failed).
    void wait_for_checkpoint() { writer_.wait_idle(); }

    void set_save_listener(SaveListener listener) { save_listener_ = std::move(listener); }

    const std::filesystem::path file;

    // HistoryJournal: the records and the stamp of `text` are written before the history
    // file is replaced; afterwards only the gains stay.
    void before_history_write(const nlohmann::ordered_json& unsaved,
                              const std::string& text) override;
    void after_history_write() override;

private:
    struct Stamp {
        std::size_t bytes = 0;
        std::string fnv1a64;
    };
    static Stamp stamp_of(const std::string& text);
    // The pending file's text for the current state; nothing when there is nothing to keep.
    std::optional<std::string> _text() const;
    // Writes the current state now, unless the file already holds it.
    void _write_now();
    void _report(bool saved, const std::string& error);

    HistoryManager& history_;
    Clock now_;
    FileOps ops_;
    // Spaces the lines of a write that keeps failing; the write that ends such a run prints
    // "Pending gains saved again".
    FailureEpisode failures_;
    BackgroundWriter writer_;
    SaveListener save_listener_;

    double rotations_ = 0.0;
    double distance_m_ = 0.0;
    std::string checkpoint_time_;  // "%Y/%m/%d %H:%M" of the checkpoint that took the gains
    nlohmann::ordered_json records_ = nlohmann::ordered_json::array();
    std::optional<Stamp> stamp_;
    // What the file holds as far as this object knows: its text, or nothing for no file; unset
    // when unknown (after a failed write).
    std::optional<std::optional<std::string>> on_disk_;
};

// The pending file beside the history file: "history.json" gives "history.pending.json".
std::filesystem::path pending_gains_file(const std::filesystem::path& history_file);

}  // namespace velkarin
