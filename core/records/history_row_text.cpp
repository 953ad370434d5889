/*
 * Turns one JSON history entry into the strings of a list row, with a placeholder where a value
 * has the wrong kind, so that a damaged entry still gives a row.
 */
#include "core/records/history_row_text.h"

#include "core/common/number_format.h"

namespace velkarin {

namespace {

constexpr const char* PLACEHOLDER = "---";

std::string number_text(const nlohmann::ordered_json& entry, const char* key, int decimals) {
    const auto it = entry.find(key);
    if (it == entry.end())
        return format_fixed(0.0, decimals);
    if (!it->is_number())
        return PLACEHOLDER;
    return format_fixed(it->get<double>(), decimals);
}

}  // namespace

HistoryRowText history_row_text(const nlohmann::ordered_json& entry) {
    // On a value that is not an object, find gives end(), so without this check the number columns
    // would show zeros.
    if (!entry.is_object())
        return {PLACEHOLDER, PLACEHOLDER, PLACEHOLDER};
    HistoryRowText row;
    const auto datetime = entry.find("datetime");
    row.datetime = (datetime != entry.end() && datetime->is_string()) ? datetime->get<std::string>()
                                                                      : PLACEHOLDER;
    row.rotations = number_text(entry, "rotations", 1);
    row.distance = number_text(entry, "distance", 2);
    return row;
}

}  // namespace velkarin
