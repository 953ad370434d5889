#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/common/text_file.h"

namespace velkarin {

// CSV for spreadsheet programs: UTF-8 with a byte order mark (so that they read Japanese text
// on Japanese Windows), CRLF line ends, fields quoted where they hold a comma, a quotation mark
// or a line break.

// One text field. A text that starts with "=", "+", "-", "@", a tab or a carriage return gets
// a leading apostrophe, so that no spreadsheet takes it for a formula; then it is quoted when
// it needs to be. Numbers the program formats itself are written as they are.
std::string csv_text_field(std::string_view text);

// The history as CSV: header "日時,回転数,距離(m)", one row per record in list order (turns with
// 1 decimal, metres with 2); entries that are not records are skipped. Pure function.
std::string history_csv(const nlohmann::ordered_json& list);

// The activity log at `log_file` as CSV: header "日時,検知数,回転数,距離(m),映像なし(秒)", one row
// per well-formed line, the time as "YYYY/MM/DD HH:MM" on the clock it was written with and the
// numbers as the log holds them. The rows go to `sink` as the log is read, a few at a time, so
// that neither the log nor the CSV is ever whole in memory. Returns false with `error` when the
// log exists and cannot be read, and false when the sink failed (it has nothing more then); a
// missing log gives the header alone.
bool activity_csv(const std::filesystem::path& log_file, const TextSink& sink, std::string& error);

// Writes activity_csv of `log_file` to `target` with write_file_atomically_streamed: the file is
// complete or not there (nor its temporary file) and an old one stays as it was.
bool export_activity_csv(const std::filesystem::path& log_file, const std::filesystem::path& target,
                         std::string& error);

}  // namespace velkarin
