#pragma once

#include <string>
#include <variant>

namespace velkarin {

// A local camera's device number, kept as its decimal digits (ASCII, no leading zeros) so that a
// number too large for the capture library's index still reaches the worker, which reports it.
struct DeviceNumber {
    std::string digits;
    bool operator==(const DeviceNumber&) const = default;
};

// What a capture worker opens: a text that the capture library opens by name (a stream URL or a
// file), or a local camera's device number.
using CaptureSource = std::variant<std::string, DeviceNumber>;

// The source as text: the text itself, or the device number in decimal.
std::string source_text(const CaptureSource& source);

// The source as every line that shows one shows it, with nothing that may hold a password. A
// URL (a text with "://") keeps its scheme, host, port and path; user information becomes
// "***@" and a query "?***" (a fragment "#***"). Everything up to the last "@" counts as user
// information, so a password holding "/", "?" or "#" is masked too. A text without "://" may be
// a URL typed without its scheme: everything up to its last "@" becomes "***@" (a file path
// holding "@" loses that part too). A text without "@" and a device number stay as they are.
// Pure; any thread.
std::string masked_source_text(const CaptureSource& source);

// `text` (a library's message about opening the source) with every occurrence of the source's
// own text replaced by masked_source_text(source). Pure; any thread.
std::string mask_source_in(std::string text, const CaptureSource& source);

}  // namespace velkarin
