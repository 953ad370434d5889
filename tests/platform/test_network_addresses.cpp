/*
 * Checks how the address for the web server is chosen: which texts are private IPv4 addresses,
 * which interface has the default route, and what follows from these for a default or a saved
 * choice. Those steps are pure functions fed with fixed texts and lists, so their results are
 * exact. Only the last test asks the real machine, and it can check no more than properties that
 * hold on any host.
 */
#include "platform/network_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velkarin {
namespace {

// The cases sit on the edges of the ranges: 172.16 to 172.31 is private, so 172.15 and 172.32 fall
// just outside. Loopback and link-local addresses do not count as private here, and a text with a
// part missing, a part too many, a value above 255 or a stray blank is refused, not trimmed.
TEST(PrivateAddress, RangesAndTexts) {
    const struct {
        const char* address;
        bool is_private;
    } cases[] = {
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.254", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"192.168.1.20", true},
        {"192.169.1.20", false},
        {"127.0.0.1", false},
        {"8.8.8.8", false},
        {"0.0.0.0", false},
        {"169.254.1.1", false},
        {"192.168.1", false},
        {"192.168.1.256", false},
        {"192.168.1.2.3", false},
        {"192.168.01.2x", false},
        {"", false},
        {"1922.168.1.1", false},
        {" 192.168.1.1", false},
        {"192.168.1.1 ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_private_ipv4(c.address), c.is_private) << c.address;
}

// The table as the kernel writes it: tab-separated, hexadecimal addresses in network order.
constexpr const char* ROUTES =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n";

TEST(DefaultRoute, TheLowestMetricOfTheDefaultRoutesWins) {
    // eth0 wins with metric 100 against 600 for wlan0, although wlan0 comes first. docker0 has
    // metric 0 but is no candidate, since its destination is not 00000000.
    EXPECT_EQ(default_route_interface(ROUTES), "eth0");
}

TEST(DefaultRoute, NoneWithoutADefaultRouteOrATable) {
    EXPECT_EQ(default_route_interface(""), "");
    EXPECT_EQ(default_route_interface("Iface\tDestination\tGateway\n"
                                      "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\n"),
              "");
    // A line cut short is skipped.
    EXPECT_EQ(default_route_interface("Iface\tDestination\n"
                                      "eth0\t00000000\t0100000A\n"),
              "");
}

// The address on the default route is neither first nor last, so picking by position would fail
// the tests below.
const std::vector<Ipv4Address> MACHINE{
    {"172.17.0.1", "docker0", false},
    {"192.168.1.20", "wlan0", true},
    {"10.8.0.5", "tun0", false},
};

TEST(WebAddress, DefaultIsThePrivateAddressOnTheDefaultRoute) {
    EXPECT_EQ(default_web_address(MACHINE), "192.168.1.20");
    // A public address on the default route, or no default route: every address.
    EXPECT_EQ(default_web_address({{"203.0.113.7", "eth0", true}, {"10.0.0.2", "eth1", false}}),
              ALL_ADDRESSES);
    // A private address alone is not enough; it must also be on the default route.
    EXPECT_EQ(default_web_address({{"10.0.0.2", "eth1", false}}), ALL_ADDRESSES);
    EXPECT_EQ(default_web_address({}), ALL_ADDRESSES);
}

TEST(WebAddress, SavedChoices) {
    const struct {
        const char* saved;
        const char* address;
        bool gone;
    } cases[] = {
        {"", "192.168.1.20", false},       {"0.0.0.0", "0.0.0.0", false},
        {"127.0.0.1", "127.0.0.1", false}, {"10.8.0.5", "10.8.0.5", false},
        {"192.168.1.99", "0.0.0.0", true}, {"not an address", "0.0.0.0", true},
    };
    for (const auto& c : cases) {
        const WebAddressChoice choice = resolve_web_address(c.saved, MACHINE);
        EXPECT_EQ(choice.address, c.address) << c.saved;
        EXPECT_EQ(choice.gone, c.gone) << c.saved;
    }
}

TEST(MachineAddresses, AreDottedAddressesWithoutLoopbackAndAtMostOneDefaultInterface) {
    const std::vector<Ipv4Address> found = ipv4_addresses();
    std::vector<std::string> default_interfaces;
    for (const Ipv4Address& a : found) {
        EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.address;
        EXPECT_EQ(std::count(a.address.begin(), a.address.end(), '.'), 3) << a.address;
        EXPECT_FALSE(a.interface.empty());
        // One interface can carry several addresses, each with the flag, so distinct interfaces
        // are counted and not flagged addresses.
        if (a.default_route && std::find(default_interfaces.begin(), default_interfaces.end(),
                                         a.interface) == default_interfaces.end())
            default_interfaces.push_back(a.interface);
    }
    // A machine without a network has none, and an empty list passes the whole test.
    EXPECT_LE(default_interfaces.size(), 1u);
}

}  // namespace
}  // namespace velkarin
