#pragma once

#include "SocketLayer.h"

#include <optional>
#include <string>

struct ifaddrs;

// How the Linux socket layer finds the address to watch and its interface.

// The first IPv4 address in `interfaces` (a getifaddrs list, in its order) of
// an interface that is up and not loopback.
std::optional<Ipv4Address> FirstUpInterfaceAddress(const ifaddrs* interfaces);

// The first IPv4 address that resolving `hostName` gives.
std::optional<Ipv4Address> FirstResolvedAddress(const std::string& hostName);

// The rule for the host's first address: FirstUpInterfaceAddress over the
// system's interfaces, else FirstResolvedAddress(hostName). Resolving the
// host's own name alone often gives a loopback address (Debian maps it to
// 127.0.1.1), which would watch none of the real traffic.
std::optional<Ipv4Address> ChooseHostAddress(const std::string& hostName);

struct InterfaceInfo {
    int index = 0;
    bool loopback = false;
};

// The interface that holds `address`, or none.
std::optional<InterfaceInfo> InterfaceHolding(Ipv4Address address);
