#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velkarin {

// How texts are written: the settings file is pure ASCII, the history file UTF-8.
enum class JsonFlavour {
    AsciiOnly,  // every character outside printable ASCII as \uXXXX (surrogate pairs beyond U+FFFF)
    Utf8,       // only the control characters U+0000..U+001F are escaped
};

// Writes a value with 4-space indentation, keys in map order, no line break at the end.
// Doubles use the shortest digits that read back to the same double: fixed notation with at
// least one digit after the point for 0 and 1e-4 <= |x| < 1e16, otherwise an exponent with a
// sign and at least two digits (1e-05, 1e+16). Non-finite doubles have no JSON form and are
// written as null.
std::string write_json(const nlohmann::ordered_json& value, JsonFlavour flavour);

// The number rule above on its own.
std::string format_json_double(double x);

}  // namespace velkarin
