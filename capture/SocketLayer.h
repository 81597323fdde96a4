#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// An IPv4 address in the order its bytes travel (RFC 791: 192.0.2.1 is
// {192, 0, 2, 1}).
struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    bool operator==(const Ipv4Address&) const = default;
};

// The steps the capture helper takes to watch one interface's IPv4 traffic,
// in socket-call style: a step that fails returns -1 (an empty optional for
// the address look-up) and leaves its error code, an errno value, in
// LastError() and in errno. A handle is what Socket() returned; the capture
// helper keeps it in CaptureSocket.
//
// Order of use: Socket, FirstHostAddress, Bind, ReceiveAll, then
// receives until Close. Several handles may be open at once. Every step that
// takes a handle fails with EBADF for one that is not open. Everything runs
// on one thread.
class SocketLayer {
public:
    virtual ~SocketLayer() = default;

    // A packet socket that, once bound, delivers each IPv4 packet its
    // interface sends or receives, starting with the IPv4 header.
    virtual int Socket() = 0;

    // The address to watch, from the system's list of interfaces alone: the
    // first IPv4 address, in the order the system lists its interfaces, of an
    // interface that is up and not loopback; when there is none, loopback's.
    // Nothing is resolved. None at all fails with EADDRNOTAVAIL; a listing
    // that itself fails (out of descriptors or memory) fails with its own
    // code.
    virtual std::optional<Ipv4Address> FirstHostAddress() = 0;

    // As Bind, in its place, but passes IPv6 packets too, starting with the
    // IPv6 header: those that carry TCP after any extension headers, and
    // possibly others, which the caller tells apart. For the thorough rule.
    virtual int BindIpv4AndIpv6(int handle, Ipv4Address address) = 0;

    // Ties `handle` to the interface that holds `address`, so that only that
    // interface's packets arrive, and passes on only TCP packets, the only
    // ones that can carry a stream address. 0 on success.
    virtual int Bind(int handle, Ipv4Address address) = 0;

    // Makes the bound interface deliver traffic addressed to other hosts as
    // well (promiscuous mode, held while the handle is open). 0 on success.
    virtual int ReceiveAll(int handle) = 0;

    // Copies the next packet into `buffer`, at most buffer.size() bytes, and
    // returns the number copied; fails with EAGAIN at once when no packet is
    // ready. To wait without blocking the caller's event loop: on EAGAIN,
    // wait until WaitHandle(handle) is readable, then try again (readability
    // may be spurious; a pending failure also makes it readable).
    virtual int TryReceive(int handle, std::span<std::uint8_t> buffer) = 0;

    // The file descriptor to watch for readability while waiting for
    // `handle`'s next packet; -1 (EBADF) for a handle that is not open.
    virtual int WaitHandle(int handle) = 0;

    // Releases `handle` and everything it holds, also when an earlier step
    // failed. 0 on success. A handle that is not open (never opened, or
    // closed already) fails with EBADF and touches nothing, so a stale handle
    // never closes a descriptor that has since been reused.
    virtual int Close(int handle) = 0;

    // The error code of the most recent failed step.
    virtual int LastError() const = 0;
};
