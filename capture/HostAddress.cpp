#include "HostAddress.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

std::optional<Ipv4Address> Ipv4Of(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return std::nullopt;
    sockaddr_in inet{};
    std::memcpy(&inet, address, sizeof inet);
    Ipv4Address result;
    std::memcpy(result.octets.data(), &inet.sin_addr, result.octets.size());
    return result;
}

struct InterfaceListDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

using InterfaceList = std::unique_ptr<ifaddrs, InterfaceListDeleter>;

// The system's interfaces in `list`; 0, or errno when they cannot be listed
// (the listing needs a descriptor and memory of its own).
int ListInterfaces(InterfaceList& list)
{
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0)
        return errno;
    list.reset(first);
    return 0;
}

// getifaddrs names an IPv4 address by its label, which for an alias such as
// "eth0:1" is not an interface name; the interface is the part before ':'.
// None, with errno set, when neither names an interface (ENODEV) or the
// look-up itself failed (it needs a socket).
std::optional<int> IndexOfLabel(const char* label)
{
    if (const unsigned index = if_nametoindex(label); index != 0)
        return static_cast<int>(index);
    const std::string_view name(label);
    const auto colon = name.find(':');
    if (errno != ENODEV || colon == std::string_view::npos)
        return std::nullopt;
    const std::string base(name.substr(0, colon));
    if (const unsigned index = if_nametoindex(base.c_str()); index != 0)
        return static_cast<int>(index);
    return std::nullopt;
}

std::optional<Ipv4Address> Failure(int code)
{
    errno = code;
    return std::nullopt;
}

bool InNetworkOf(const ifaddrs& entry, Ipv4Address address)
{
    const auto own = Ipv4Of(entry.ifa_addr);
    const auto mask = Ipv4Of(entry.ifa_netmask);
    if (!own || !mask)
        return false;
    for (std::size_t i = 0; i < address.octets.size(); ++i) {
        if (((own->octets[i] ^ address.octets[i]) & mask->octets[i]) != 0)
            return false;
    }
    return true;
}

} // namespace

std::optional<Ipv4Address> FirstHostAddressIn(const ifaddrs* interfaces)
{
    std::optional<Ipv4Address> loopback;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        const auto address = Ipv4Of(entry->ifa_addr);
        if ((entry->ifa_flags & IFF_UP) == 0 || !address)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0)
            return address;
        if (!loopback)
            loopback = address;
    }
    return loopback;
}

std::optional<Ipv4Address> ChooseHostAddress()
{
    InterfaceList list;
    if (const int code = ListInterfaces(list); code != 0)
        return Failure(code);
    if (const auto address = FirstHostAddressIn(list.get()))
        return address;
    return Failure(EADDRNOTAVAIL);
}

std::optional<InterfaceInfo> InterfaceHolding(Ipv4Address address)
{
    InterfaceList list;
    if (const int code = ListInterfaces(list); code != 0) {
        errno = code;
        return std::nullopt;
    }
    const ifaddrs* holder = nullptr;
    for (const ifaddrs* entry = list.get(); entry != nullptr && holder == nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name != nullptr && Ipv4Of(entry->ifa_addr) == address)
            holder = entry;
    }
    // Linux answers every address of the loopback network on the loopback
    // interface, although it lists only 127.0.0.1 there (Debian names the
    // host 127.0.1.1, which a bench may be asked to watch).
    for (const ifaddrs* entry = list.get(); entry != nullptr && holder == nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name != nullptr && (entry->ifa_flags & IFF_LOOPBACK) != 0 && InNetworkOf(*entry, address))
            holder = entry;
    }
    if (holder == nullptr) {
        errno = EADDRNOTAVAIL;
        return std::nullopt;
    }
    const auto index = IndexOfLabel(holder->ifa_name);
    if (!index)
        return std::nullopt;
    return InterfaceInfo{*index, (holder->ifa_flags & IFF_LOOPBACK) != 0};
}
