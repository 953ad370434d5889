#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velkarin {

// The texts of one history entry as the history window lists it.
struct HistoryRowText {
    std::string datetime;   // the entry's `datetime`, or "---"
    std::string rotations;  // turns in fixed point with 1 decimal ("3.0")
    std::string distance;   // metres in fixed point with 2 decimals ("12.50")
};

// A missing `rotations` or `distance` shows as 0; a missing `datetime` as "---". An entry that
// is not an object, or a value of the wrong kind (a `datetime` that is no text, a number that
// is a text, a truth value or null), shows "---" in that column. Pure function.
HistoryRowText history_row_text(const nlohmann::ordered_json& entry);

}  // namespace velkarin
