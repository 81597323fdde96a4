#pragma once

#include "SocketLayer.h"

#include <optional>
#include <string>

struct ifaddrs;

// How the Linux socket layer finds the address to watch and its interface.

// The first IPv4 address in `interfaces` (a getifaddrs list, in its order) of
// an interface that is up and not loopback.
std::optional<Ipv4Address> FirstUpInterfaceAddress(const ifaddrs* interfaces);

// The first IPv4 address that resolving `hostName` gives. None, with errno
// set: EADDRNOTAVAIL when the name has no IPv4 address or cannot be
// resolved, the failure's own code when resolving itself failed (out of
// descriptors or memory).
std::optional<Ipv4Address> FirstResolvedAddress(const std::string& hostName);

// The rule for the host's first address: FirstUpInterfaceAddress over the
// system's interfaces, else FirstResolvedAddress(hostName). Resolving the
// host's own name alone often gives a loopback address (Debian maps it to
// 127.0.1.1), which would watch none of the real traffic. None, with errno
// set, as FirstResolvedAddress, or with the code of a listing that failed.
std::optional<Ipv4Address> ChooseHostAddress(const std::string& hostName);

struct InterfaceInfo {
    int index = 0;
    bool loopback = false;
};

// The interface that holds `address`. None, with errno set: EADDRNOTAVAIL
// when no interface holds it, ENODEV when it went away meanwhile, or the
// code of a look-up that failed.
std::optional<InterfaceInfo> InterfaceHolding(Ipv4Address address);
