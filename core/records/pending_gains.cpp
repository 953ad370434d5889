/*
 * Keeps a journal of the gains that the history file does not hold yet. The members hold the
 * current gains, the records of a history write in progress and that write's stamp; _text() turns
 * them into the file's text, which either the background writer (from checkpoint) or _write_now()
 * puts on disk. on_disk_ is shared by both paths and lets a write of unchanged text be skipped. A
 * commit comes back into this class through the two history hooks, so the members must be right
 * before the history store is called.
 */
#include "core/records/pending_gains.h"

#include <cstdint>
#include <cstdio>

#include "core/common/console.h"
#include "core/common/json_reader.h"
#include "core/common/json_writer.h"

namespace velkarin {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

double number_in(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text_in(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

fs::path pending_gains_file(const fs::path& history_file) {
    fs::path file = history_file;
    file.replace_extension(".pending.json");
    return file;
}

// Members are initialised in the order of their declaration: ops_ takes a copy first, failures_
// reads the clock from that copy, and writer_ takes the argument itself last.
PendingGains::PendingGains(fs::path file_, HistoryManager& history, Clock now, FileOps ops)
    : file(std::move(file_)),
      history_(history),
      now_(std::move(now)),
      ops_(ops),
      failures_(ops_.now),
      writer_(std::move(ops)) {
    history_.set_journal(this);
}

PendingGains::~PendingGains() {
    // The history store outlives this object and would otherwise keep a pointer to a destroyed
    // journal.
    history_.set_journal(nullptr);
}

PendingGains::Stamp PendingGains::stamp_of(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would change the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // 16 hex digits and the terminating zero. The hash is kept as text because number_in reads
    // numbers as double, which cannot hold every 64-bit value exactly.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return {text.size(), hex};
}

Json PendingGains::recover() {
    Json added = Json::array();
    // Writes cut short by the end of the last run left their temporary files; the files
    // themselves are whole, the old or the new one.
    remove_leftover_temporaries(file);
    remove_leftover_temporaries(history_.filepath);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // The outer optional is set and the inner one is empty: the file is known not to exist, so
        // a later write of nothing is skipped.
        on_disk_ = std::optional<std::string>();
        return added;
    }
    std::string text;
    std::string error;
    Json content;
    if (!read_json_file(file, content, error, &text) || !content.is_object()) {
        if (error.empty())
            error = "'" + path_text(file) + "' is not an object";
        console_line("Pending gains load error: " + error);
        on_disk_.reset();
        // The file is touched only once its copy exists. The state is still empty at start-up, so
        // _write_now then removes the file; if the copy fails, the file stays where it is.
        if (keep_copy_aside(file, error))
            _write_now();
        else
            console_line("Pending gains load error: " + error);
        return added;
    }
    on_disk_ = text;

    if (const auto gains = content.find("gains"); gains != content.end() && gains->is_object()) {
        const double rotations = number_in(*gains, "rotations");
        const double distance = number_in(*gains, "distance");
        std::string datetime = text_in(*gains, "datetime");
        if (datetime.empty())
            datetime = format_record_time(now_());
        // One positive value is enough for a record; gains that are both zero, missing or of the
        // wrong kind give none.
        if (rotations > 0 || distance > 0)
            added.push_back(make_record(datetime, rotations, distance));
    }
    if (const auto records = content.find("records");
        records != content.end() && records->is_array() && !records->empty()) {
        // Stays false when the stamp is missing or the history file cannot be read, so in doubt
        // the records are added rather than dropped.
        bool already_in_history = false;
        if (const auto stamp = content.find("history_file");
            stamp != content.end() && stamp->is_object()) {
            std::string history_text;
            std::string history_error;
            if (read_text_file(history_.filepath, history_text, history_error)) {
                const Stamp now_on_disk = stamp_of(history_text);
                already_in_history =
                    number_in(*stamp, "bytes") == static_cast<double>(now_on_disk.bytes) &&
                    text_in(*stamp, "fnv1a64") == now_on_disk.fnv1a64;
            }
        }
        if (!already_in_history)
            added.insert(added.end(), records->begin(), records->end());
    }

    // Cleared before the history store is called, because add_records leads to
    // before_history_write, which writes these members to the pending file. Until that write
    // replaces it, the file on disk still holds the recovered data.
    rotations_ = 0.0;
    distance_m_ = 0.0;
    records_ = Json::array();
    stamp_.reset();
    // With nothing to add, no history write follows whose hooks would clear the pending file, so
    // it is removed here.
    if (added.empty())
        _write_now();
    else
        history_.add_records(added);
    return added;
}

void PendingGains::checkpoint(double rotations, double distance_m) {
    // An empty text means that the previous background write succeeded. After a failure on_disk_
    // is unset, which lets the same gains pass the check below and be written again.
    if (const std::optional<std::string> outcome = writer_.take_outcome()) {
        if (!outcome->empty())
            on_disk_.reset();
        _report(outcome->empty(), *outcome);
    }
    const bool changed = rotations != rotations_ || distance_m != distance_m_;
    if (!changed && on_disk_)
        return;
    // The time moves only with the gains, so a repeated write after a failure keeps the time at
    // which they were taken.
    if (changed) {
        rotations_ = rotations;
        distance_m_ = distance_m;
        checkpoint_time_ = format_record_time(now_());
    }
    std::optional<std::string> text = _text();
    if (on_disk_ && *on_disk_ == text)
        return;
    on_disk_ = text;  // a failure is taken back at the next checkpoint
    writer_.post(file, std::move(text));
}

void PendingGains::commit(double rotations, double distance_m) {
    // The gains leave the members before add_record, whose hook writes the pending file. Otherwise
    // 3 turns would stand there both as gains and as a record, and a recovery could add them
    // twice.
    rotations_ = 0.0;
    distance_m_ = 0.0;
    checkpoint_time_.clear();
    if (rotations > 0 || distance_m > 0)
        history_.add_record(rotations, distance_m);
    // Does nothing when the hooks have already left the file in this state; it does the work when
    // no record was added or the last write failed.
    _write_now();
}

void PendingGains::discard() {
    rotations_ = 0.0;
    distance_m_ = 0.0;
    checkpoint_time_.clear();
    _write_now();
}

void PendingGains::before_history_write(const Json& unsaved, const std::string& text) {
    // records_ and stamp_ are set and cleared together: _text() reads the stamp without a check
    // whenever there are records.
    records_ = unsaved;
    stamp_ = stamp_of(text);
    _write_now();
}

void PendingGains::after_history_write() {
    records_ = Json::array();
    stamp_.reset();
    _write_now();
}

std::optional<std::string> PendingGains::_text() const {
    const bool has_gains = rotations_ > 0 || distance_m_ > 0;
    // No text stands for no file: _write_now then removes the pending file.
    if (!has_gains && records_.empty())
        return std::nullopt;
    Json content = Json::object();
    if (has_gains) {
        Json gains = Json::object();
        gains["datetime"] = checkpoint_time_;
        gains["rotations"] = rotations_;
        gains["distance"] = distance_m_;
        content["gains"] = std::move(gains);
    }
    if (!records_.empty()) {
        content["records"] = records_;
        Json stamp = Json::object();
        stamp["bytes"] = stamp_->bytes;
        stamp["fnv1a64"] = stamp_->fnv1a64;
        content["history_file"] = std::move(stamp);
    }
    return write_json(content, JsonFlavour::Utf8);
}

void PendingGains::_write_now() {
    // A checkpoint still queued or running could otherwise land after this write and bring back
    // older gains. A dropped one never reached the disk although checkpoint had already noted its
    // text in on_disk_, so the content counts as unknown.
    const bool dropped = writer_.cancel_and_wait();
    const std::optional<std::string> outcome = writer_.take_outcome();
    if (dropped || (outcome && !outcome->empty()))
        on_disk_.reset();
    const std::optional<std::string> text = _text();
    if (on_disk_ && *on_disk_ == text)
        return;
    std::string error;
    const bool done = text ? ops_.write(file, *text, error, false) : ops_.remove(file, error);
    if (done)
        on_disk_ = text;
    else
        on_disk_.reset();
    _report(done, error);
}

void PendingGains::_report(bool saved, const std::string& error) {
    if (saved) {
        if (failures_.succeeded())
            console_line("Pending gains saved again");
    } else if (failures_.failed()) {
        console_line("Pending gains save error: " + error);
    }
    // The listener hears of each outcome, while failures_ decides which ones reach the console.
    if (save_listener_)
        save_listener_(saved, error);
}

}  // namespace velkarin
