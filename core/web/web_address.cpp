/*
 * Parses dotted IPv4 text into a 32-bit number so that the private ranges can be tested with
 * shifts. default_web_address builds on that test, and resolve_web_address and link_host both fall
 * back on it, so the listening address and the link follow the same preference. Nothing is kept
 * between calls: the caller passes in the machine's addresses each time.
 */
#include "core/web/web_address.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace velkarin {

namespace {

// The four parts of a dotted IPv4 text, or none when it is not one.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
        unsigned number = 0;
        const auto [next, error] = std::from_chars(p, end, number);
        // Parsing into an unsigned type rejects a minus sign, and the three-digit limit rejects
        // "0001", though "010" passes and means decimal 10.
        if (error != std::errc{} || next == p || next - p > 3 || number > 255)
            return std::nullopt;
        value = (value << 8) | number;
        p = next;
    }
    if (p != end)
        return std::nullopt;
    return value;
}

}  // namespace

bool is_private_ipv4(std::string_view address) {
    const auto value = parse_ipv4(address);
    if (!value)
        return false;
    // The second test compares the top 12 bits: 172.16 to 172.31 all shift down to 172 * 16 + 1 =
    // 2753, while 172.32 gives 2754.
    return (*value >> 24) == 10 || (*value >> 20) == ((172u << 4) | 1u) ||
           (*value >> 16) == ((192u << 8) | 168u);
}

std::string default_web_address(const std::vector<Ipv4Address>& addresses) {
    const auto chosen = std::find_if(addresses.begin(), addresses.end(), [](const auto& a) {
        return a.default_route && is_private_ipv4(a.address);
    });
    return chosen == addresses.end() ? ALL_ADDRESSES : chosen->address;
}

WebAddressChoice resolve_web_address(std::string_view saved,
                                     const std::vector<Ipv4Address>& addresses) {
    if (saved.empty())
        return {default_web_address(addresses), false};
    if (saved == ALL_ADDRESSES || saved == LOOPBACK_ADDRESS)
        return {std::string(saved), false};
    const bool held = std::any_of(addresses.begin(), addresses.end(),
                                  [saved](const auto& a) { return a.address == saved; });
    if (held)
        return {std::string(saved), false};
    return {ALL_ADDRESSES, true};
}

std::string link_host(const std::string& listened, const std::vector<Ipv4Address>& addresses) {
    if (listened != ALL_ADDRESSES)
        return listened;
    const std::string default_address = default_web_address(addresses);
    // ALL_ADDRESSES here means that no private address was found on the default route; it names no
    // single host to open, so another address is picked.
    if (default_address != ALL_ADDRESSES)
        return default_address;
    return addresses.empty() ? LOOPBACK_ADDRESS : addresses.front().address;
}

std::string phone_link_text(const std::string& host, int port, const std::string& token) {
    return "http://" + host + ":" + std::to_string(port) + "/?t=" + token;
}

}  // namespace velkarin
