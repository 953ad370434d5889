#pragma once

// The phone page's addresses: where it listens among this machine's IPv4 addresses, and the
// link a phone opens. Pure rules; the machine's own addresses come from the platform.

#include <string>
#include <string_view>
#include <vector>

namespace velkarin {

// One IPv4 address of this machine's network interfaces.
struct Ipv4Address {
    std::string address;         // dotted text, "192.168.1.20"
    std::string interface;       // the interface's name as the system gives it
    bool default_route = false;  // on the interface that holds the default route
    bool operator==(const Ipv4Address&) const = default;
};

// The address texts of the phone page's two choices besides this machine's own addresses.
inline constexpr const char* ALL_ADDRESSES = "0.0.0.0";
inline constexpr const char* LOOPBACK_ADDRESS = "127.0.0.1";

// Whether `address` is a dotted IPv4 text in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16. Pure.
bool is_private_ipv4(std::string_view address);

// Where the phone page listens when nothing is chosen: the first private-range address on the
// default route's interface, else every address. Pure.
std::string default_web_address(const std::vector<Ipv4Address>& addresses);

// The address to listen on for the saved choice `saved`: every address, loopback, one of
// `addresses`, or (empty) the default above. A saved address that the machine no longer has
// gives every address and `gone` true.
struct WebAddressChoice {
    std::string address;
    bool gone = false;
};
WebAddressChoice resolve_web_address(std::string_view saved,
                                     const std::vector<Ipv4Address>& addresses);

// The host of the page's link for the address listened on: that address, or for every address
// the default route's private address (else the machine's first address, else loopback). Pure.
std::string link_host(const std::string& listened, const std::vector<Ipv4Address>& addresses);

// "http://{host}:{port}/?t={token}". Pure.
std::string phone_link_text(const std::string& host, int port, const std::string& token);

}  // namespace velkarin
