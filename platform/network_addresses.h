#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/web/web_address.h"

namespace velkarin {

// This machine's IPv4 addresses on interfaces that are up, loopback left out, in the system's
// order. Reads the system's tables each call (getifaddrs and the kernel's routing table on
// Linux, GetAdaptersAddresses and the forward table on Windows); an address list that cannot
// be read gives an empty list. Any thread.
std::vector<Ipv4Address> ipv4_addresses();

// The name of the interface of the default route in the text of Linux's /proc/net/route (the
// route with destination and mask 0 and the lowest metric); empty when there is none. Pure.
std::string default_route_interface(std::string_view proc_net_route);

}  // namespace velkarin
