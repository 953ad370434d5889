#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace velkarin {

// Limits of the files the program reads: anything larger or deeper counts as unreadable, so a
// damaged or hostile file can neither exhaust the memory nor overflow the stack.
inline constexpr std::uintmax_t JSON_MAX_BYTES = 64ull * 1024 * 1024;
inline constexpr std::size_t JSON_MAX_DEPTH = 64;

// Parses `text` as JSON. False, with the reason in `error`, when it is longer than
// JSON_MAX_BYTES, nests arrays and objects deeper than JSON_MAX_DEPTH levels (a top-level
// array is level 1) or is not valid JSON. The depth is checked before the parser runs. The
// reason for invalid JSON gives the line, the column and the kind of error
// ("line 2, column 58: syntax error while parsing value - invalid string: ...") and never
// quotes the text, which may hold a password.
bool parse_json(const std::string& text, nlohmann::ordered_json& value, std::string& error);

// Reads the file whole and parses it as above; a file larger than JSON_MAX_BYTES is refused
// before it is read. The file must exist; any failure gives false with the reason in `error`,
// which names the file. `text_read`, when given, receives the file's text.
bool read_json_file(const std::filesystem::path& path, nlohmann::ordered_json& value,
                    std::string& error, std::string* text_read = nullptr);

}  // namespace velkarin
