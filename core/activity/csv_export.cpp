/*
 * Writes the history and the activity log as CSV with a UTF-8 byte order mark, Japanese headings
 * and CRLF line ends. history_csv builds its whole text in memory, while activity_csv passes the
 * log on row by row through a sink, which export_activity_csv ties to an atomically written file.
 */
#include "core/activity/csv_export.h"

#include <cstdio>

#include "core/activity/activity_log.h"
#include "core/activity/chart_data.h"
#include "core/common/number_format.h"

namespace velkarin {

namespace {

constexpr const char* BOM = "\xEF\xBB\xBF";
constexpr const char* CRLF = "\r\n";

}  // namespace

std::string csv_text_field(std::string_view text) {
    std::string field;
    // A leading apostrophe makes spreadsheet programs take the field as text, not a formula. It is
    // added before the quoting so that it ends up inside the quotes: =1,2 becomes "'=1,2".
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        field += '\'';
    field += text;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string history_csv(const nlohmann::ordered_json& list) {
    std::string csv = BOM;
    csv += "日時,回転数,距離(m)";
    csv += CRLF;
    for (const nlohmann::ordered_json& entry : list) {
        // Only the shape is checked here, so records beyond RECORD_LIMIT are exported too.
        if (!is_history_record(entry))
            continue;
        csv += csv_text_field(entry["datetime"].get_ref<const std::string&>()) + ',' +
               format_fixed(entry["rotations"].get<double>(), 1) + ',' +
               format_fixed(entry["distance"].get<double>(), 2) + CRLF;
    }
    return csv;
}

bool activity_csv(const std::filesystem::path& log_file, const TextSink& sink, std::string& error) {
    std::string header = BOM;
    header += "日時,検知数,回転数,距離(m),映像なし(秒)";
    header += CRLF;
    bool sink_ok = sink(header);
    ActivityReadStats stats;
    std::string row;
    const bool read = read_activity_log(
        log_file,
        [&](const ActivityLine& line) {
            // The callback returns nothing and cannot end the read, so after a refused piece the
            // remaining lines are skipped.
            if (!sink_ok)
                return;
            char time[32];
            // The line's own clock is printed without its offset, so an hour repeated by a clock
            // change shows the same times twice.
            std::snprintf(time, sizeof time, "%04d/%02u/%02u %02d:%02d", line.time.year,
                          line.time.month, line.time.day, line.time.hour, line.time.minute);
            row = time;
            row += ',';
            row += std::to_string(line.entries);
            row += ',';
            row += format_log_number(line.rotations);
            row += ',';
            row += format_log_number(line.distance_m);
            row += ',';
            row += format_log_number(line.no_picture_s);
            row += CRLF;
            sink_ok = sink(row);
        },
        stats, error);
    return read && sink_ok;
}

bool export_activity_csv(const std::filesystem::path& log_file, const std::filesystem::path& target,
                         std::string& error) {
    return write_file_atomically_streamed(
        target,
        [&log_file](const TextSink& sink, std::string& produce_error) {
            return activity_csv(log_file, sink, produce_error);
        },
        error);
}

}  // namespace velkarin
