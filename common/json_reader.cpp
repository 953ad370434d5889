/*
 * Parses JSON from a text or a file, refusing input that is too large or too deeply nested before
 * the parser sees it. Failures come back as false with a message in `error`, and parser exceptions
 * do not get out. Files go through parse_json as well, so both ways share the same limits.
 */
#include "json_reader.h"

#include <system_error>

#include "common/text_file.h"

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
            // The character after a backslash is skipped, so in `"a\"["` the inner quote does not
            // end the text and the bracket is not counted.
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
            // The check for depth > 0 keeps a stray closing bracket from wrapping the unsigned
            // counter.
            --depth;
        }
    }
    return true;
}

const std::string TOO_LARGE = "larger than 64 MB";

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
        error = e.what();
        return false;
    }
    return true;
}

bool read_json_file(const std::filesystem::path& path, nlohmann::ordered_json& value,
                    std::string& error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // If the size cannot be read, the read below reports the problem, and parse_json checks the
    // size again.
    if (!ec && size > JSON_MAX_BYTES) {
        error = "'" + path_text(path) + "' is " + TOO_LARGE;
        return false;
    }
    std::string text;
    if (!read_text_file(path, text, error))
        return false;
    return parse_json(text, value, error);
}

}  // namespace velkarin
