#include "core/common/json_reader.h"

#include <algorithm>
#include <system_error>

#include "core/common/text_file.h"

namespace velkarin {

namespace {

// True when no array or object nests deeper than JSON_MAX_DEPTH; brackets inside texts do
// not count. Invalid JSON is left to the parser.
bool depth_within_limit(const std::string& text) {
    std::size_t depth = 0;
    bool in_text = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_text) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSON_MAX_DEPTH)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

const std::string TOO_LARGE = "larger than 64 MB";

// "line L, column C" of the byte at 1-based `position` (the parser's count of bytes read).
std::string position_text(const std::string& text, std::size_t position) {
    const std::size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// The kind of a parse error, from the parser's message without anything it quotes from the
// text: the message's position prefix goes (position_text says it) and so does everything
// from "; last read:" on, which repeats the text read, a password in a settings file included.
std::string parse_error_kind(const nlohmann::json::parse_error& e) {
    std::string message = e.what();
    if (const auto cut = message.find("; last read:"); cut != std::string::npos)
        message.erase(cut);
    if (const auto column = message.find(", column "); column != std::string::npos) {
        if (const auto colon = message.find(": ", column); colon != std::string::npos)
            message.erase(0, colon + 2);
    }
    return message;
}

// A description of a failed parse that names where and what, never the text itself.
std::string describe_parse_failure(const std::string& text, const nlohmann::json::exception& e) {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e))
        return position_text(text, parse->byte) + ": " + parse_error_kind(*parse);
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&e) != nullptr)
        return "a number out of range";
    return "not valid JSON (error " + std::to_string(e.id) + ")";
}

}  // namespace

bool parse_json(const std::string& text, nlohmann::ordered_json& value, std::string& error) {
    if (text.size() > JSON_MAX_BYTES) {
        error = TOO_LARGE;
        return false;
    }
    if (!depth_within_limit(text)) {
        error = "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
        return false;
    }
    try {
        value = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        error = describe_parse_failure(text, e);
        return false;
    }
    return true;
}

bool read_json_file(const std::filesystem::path& path, nlohmann::ordered_json& value,
                    std::string& error, std::string* text_read) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > JSON_MAX_BYTES) {
        error = "'" + path_text(path) + "' is " + TOO_LARGE;
        return false;
    }
    std::string own_text;
    std::string& text = text_read != nullptr ? *text_read : own_text;
    if (!read_text_file(path, text, error))
        return false;
    if (parse_json(text, value, error))
        return true;
    error = "'" + path_text(path) + "': " + error;
    return false;
}

}  // namespace velkarin
