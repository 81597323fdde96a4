#pragma once

#include "SocketLayer.h"

#include <optional>

struct ifaddrs;

// How the Linux socket layer finds the address to watch and its interface,
// from the system's list of interfaces alone: nothing is resolved, so the
// helper reads no resolver's file and parses no DNS answer while it holds
// its capability.

// The host's first address in `interfaces` (a getifaddrs list, in its
// order): the first IPv4 address of an interface that is up and not
// loopback; when there is none, the first IPv4 address of an up loopback
// interface. An interface with IPv6 addresses only is never chosen.
std::optional<Ipv4Address> FirstHostAddressIn(const ifaddrs* interfaces);

// FirstHostAddressIn over the system's interfaces. None, with errno set:
// EADDRNOTAVAIL when no interface qualifies, or the code of a listing that
// failed (out of descriptors or memory).
std::optional<Ipv4Address> ChooseHostAddress();

struct InterfaceInfo {
    int index = 0;
    bool loopback = false;
};

// The interface that holds `address`. None, with errno set: EADDRNOTAVAIL
// when no interface holds it, ENODEV when it went away meanwhile, or the
// code of a look-up that failed.
std::optional<InterfaceInfo> InterfaceHolding(Ipv4Address address);
