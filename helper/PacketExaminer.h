#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Where an examiner hands the addresses it finds.
class AddressSink {
public:
    // False once the window has gone away; the examiner then stops.
    virtual bool Add(std::string_view address) = 0;

protected:
    ~AddressSink() = default;
};

// The rule the capture helper applies to the packets it captures: what it
// captures, and the addresses it hands the window for them.
class PacketExaminer {
public:
    virtual ~PacketExaminer() = default;

    // True when the capture takes IPv6 TCP beside IPv4 TCP.
    virtual bool TakesIpv6() const = 0;

    // True when one packet may cost far more than another (a body's
    // decoding), so that the time is read after each one.
    virtual bool CostsVary() const = 0;

    // One packet as the socket delivered it, from its IP header on, in
    // arrival order. `packet` is followed in memory by one zero byte. False
    // when the sink refused an address.
    virtual bool Examine(std::span<const std::uint8_t> packet, AddressSink& sink) = 0;

    // Hands over every address held complete now, as at the end of the
    // traffic, and goes on afresh. False when the sink refused an address.
    virtual bool Finish(AddressSink& sink) = 0;
};
