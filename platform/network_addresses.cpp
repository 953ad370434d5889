/*
 * Lists the machine's IPv4 addresses and marks those on the interface of the default route. Each
 * platform has its own ipv4_addresses(): it fetches the system's address list, finds the default
 * route, then walks the list, dropping interfaces that are down or loopback, and turns each
 * remaining address into text with ipv4_text(). Windows matches the default route by interface
 * index, the other branch by interface name. A failed route lookup costs only the mark, not the
 * addresses.
 */
#include "platform/network_addresses.h"

#include <climits>

#include <sstream>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cwchar>

#include "core/common/system_error_text.h"
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <iterator>
#endif

namespace velkarin {

namespace {

// Gives an empty string when the conversion fails; both callers skip such an address.
std::string ipv4_text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text))
        return {};
    return text;
}

#ifdef _WIN32

// The index of the interface that holds the default route with the lowest metric; 0 for none.
IF_INDEX default_route_index() {
    // The first call has no buffer and only asks for the size. Any answer but "buffer too small",
    // such as an empty table, means there is no route to pick.
    ULONG size = 0;
    if (GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
    if (GetIpForwardTable(table, &size, FALSE) != NO_ERROR)
        return 0;
    IF_INDEX best = 0;
    DWORD best_metric = ULONG_MAX;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& row = table->table[i];
        // Destination 0 with mask 0 matches every address, which makes it a default route. The
        // strict comparison keeps the first of equal metrics: 25, 10, 10 picks the second row.
        if (row.dwForwardDest == 0 && row.dwForwardMask == 0 &&
            row.dwForwardMetric1 < best_metric) {
            best = row.dwForwardIfIndex;
            best_metric = row.dwForwardMetric1;
        }
    }
    return best;
}

#endif

}  // namespace

#ifdef _WIN32

std::vector<Ipv4Address> ipv4_addresses() {
    std::vector<Ipv4Address> found;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The table may grow between the two calls; a few tries are enough.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Reached with an overflow result too, when the table outgrew the buffer in all three tries.
    if (result != NO_ERROR)
        return found;
    const IF_INDEX default_index = default_route_index();
    // The adapters and what they point to lie inside `buffer`, so it must stay unchanged until the
    // loop is done.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        const std::string name =
            adapter->FriendlyName
                ? utf8_from_wide(adapter->FriendlyName,
                                 static_cast<int>(std::wcslen(adapter->FriendlyName)))
                : std::string(adapter->AdapterName);
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const SOCKADDR* socket_address = unicast->Address.lpSockaddr;
            if (!socket_address || socket_address->sa_family != AF_INET)
                continue;
            const std::string text =
                ipv4_text(reinterpret_cast<const sockaddr_in*>(socket_address)->sin_addr);
            if (!text.empty())
                found.push_back(
                    {text, name, default_index != 0 && adapter->IfIndex == default_index});
        }
    }
    return found;
}

#else

std::vector<Ipv4Address> ipv4_addresses() {
    std::vector<Ipv4Address> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    // Where this file cannot be read, `routes` stays empty, no interface name is found and no
    // address is marked as default.
    std::ifstream route_file("/proc/net/route");
    const std::string routes((std::istreambuf_iterator<char>(route_file)),
                             std::istreambuf_iterator<char>());
    const std::string default_interface = default_route_interface(routes);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const std::string text =
            ipv4_text(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        if (!text.empty())
            found.push_back({text, entry->ifa_name,
                             !default_interface.empty() && default_interface == entry->ifa_name});
    }
    // The entries, their names and their addresses belong to `list`, so it is freed only after the
    // loop.
    freeifaddrs(list);
    return found;
}

#endif

std::string default_route_interface(std::string_view proc_net_route) {
    std::istringstream lines{std::string(proc_net_route)};
    std::string line;
    std::getline(lines, line);  // the column titles
    std::string best;
    long best_metric = LONG_MAX;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        long flags = 0, references = 0, use = 0, metric = 0;
        // Flags are written in hexadecimal but the metric in decimal: without the switch back to
        // std::dec, a metric of 100 would be read as 256.
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> references >>
            use >> metric >> mask;
        // The mask is read last, so a line cut short anywhere before it fails the stream and is
        // skipped.
        if (!fields || destination != "00000000" || mask != "00000000")
            continue;
        // With eth0 at metric 100 and wlan0 at 600, eth0 wins in either order; on a tie the
        // earlier line stays.
        if (metric < best_metric) {
            best = name;
            best_metric = metric;
        }
    }
    return best;
}

}  // namespace velkarin
