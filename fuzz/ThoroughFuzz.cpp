// The thorough scanner on arbitrary segments of a few connections, under
// small bounds, with and without the places of what it finds: nothing
// crashes or leaks, every address it reports has the address shape and
// names one of its connection's directions, what it keeps never passes its
// memory bound, and all of it is given back at the end.

#include "AddressShape.h"
#include "FuzzCheck.h"
#include "ThoroughFuzz.h"
#include "ThoroughScanner.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

using Bytes = std::span<const std::uint8_t>;

ThoroughLimits LimitsFrom(std::uint8_t bounds)
{
    static constexpr std::array<std::size_t, 4> totals{16 << 10, 64 << 10, 256 << 10, 4 << 20};
    ThoroughLimits limits;
    limits.outOfOrderBytesPerDirection = std::size_t{bounds & 0x07u} * 512;
    limits.connections = 1 + ((bounds >> 3) & 0x03u);
    limits.totalBytes = totals[(bounds >> 5) & 0x03u];
    limits.decodedBytesPerBody = (bounds & 0x80u) != 0 ? 64 << 10 : 1 << 10;
    limits.addressBytes = (bounds & 0x80u) != 0 ? 4096 : 128;
    return limits;
}

FlowAddress Address(std::size_t flow, bool server)
{
    FlowAddress address;
    address.length = flow < 2 ? 4 : 16;
    address.bytes[0] = 10;
    address.bytes[address.length - 1] = static_cast<std::uint8_t>(server ? 1 : 2 + flow);
    return address;
}

// The address shape, checked from the outside: a scheme at the start, no
// byte that ends an address except as the second byte of a double-byte
// character, and nothing that the shape would trim or refuse.
bool HasAddressShape(const AddressShape& shape, std::string_view address)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || shape.SchemeEndingWith(address.substr(0, colon + 1)) != colon + 1)
        return false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(address[i]);
        const bool trail = i > 0 && static_cast<std::uint8_t>(address[i - 1]) >= 0x81;
        if (!AddressShape::IsAddressByte(byte) && !trail)
            return false;
    }
    return shape.AddressLength(address, colon + 1) == address.size();
}

bool IsAnEnd(const FlowAddress& address, std::uint16_t port)
{
    for (std::size_t flow = 0; flow < 4; ++flow) {
        if ((address == Address(flow, true) && port == 80)
            || (address == Address(flow, false) && port == 40000 + flow))
            return true;
    }
    return false;
}

void Run(Bytes input, const ThoroughLimits& limits, bool places)
{
    static const AddressShape shape(AddressPatterns::Default());
    ThoroughScanner scanner(
        AddressPatterns::Default(), limits,
        [&](std::string_view address, const FoundPlace* place) {
            FuzzCheck(HasAddressShape(shape, address), "every address found has the address shape");
            FuzzCheck((place != nullptr) == places, "a place comes exactly when places are described");
            if (place != nullptr)
                FuzzCheck(IsAnEnd(place->endpoints.source, place->endpoints.sourcePort)
                              && IsAnEnd(place->endpoints.destination, place->endpoints.destinationPort)
                              && place->endpoints.source != place->endpoints.destination,
                          "every place names a direction of a connection");
        },
        places ? ThoroughScanner::Places::Described : ThoroughScanner::Places::Omitted);
    // Each direction's next byte, starting near the top of the sequence space.
    std::array<std::uint32_t, 8> next{};
    for (std::size_t i = 0; i < next.size(); ++i)
        next[i] = 0xFFFFF000u + static_cast<std::uint32_t>(i) * 0x100u;
    while (input.size() >= 6) {
        const std::size_t flow = input[0] & 0x03u;
        const bool fromServer = (input[0] & ThoroughFuzzInput::FromServer) != 0;
        const std::uint8_t flags = input[1];
        const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(input[2] | input[3] << 8));
        const std::size_t declared = std::size_t{input[4]} | std::size_t{input[5]} << 8;
        input = input.subspan(6);
        const Bytes payload = input.first(std::min(declared, input.size()));
        input = input.subspan(payload.size());

        std::uint32_t& directionNext = next[flow * 2 + (fromServer ? 1 : 0)];
        TcpSegment segment;
        segment.source = Address(flow, fromServer);
        segment.destination = Address(flow, !fromServer);
        segment.sourcePort = fromServer ? 80 : static_cast<std::uint16_t>(40000 + flow);
        segment.destinationPort = fromServer ? static_cast<std::uint16_t>(40000 + flow) : 80;
        segment.sequence = directionNext + static_cast<std::uint32_t>(static_cast<std::int32_t>(step));
        segment.syn = (flags & ThoroughFuzzInput::Syn) != 0;
        segment.fin = (flags & ThoroughFuzzInput::Fin) != 0;
        segment.rst = (flags & ThoroughFuzzInput::Rst) != 0;
        segment.payload = payload;
        scanner.Segment(segment);
        directionNext = segment.sequence + static_cast<std::uint32_t>(payload.size()) + (segment.syn ? 1u : 0u);
        FuzzCheck(scanner.BytesHeld() <= limits.totalBytes, "the run keeps no more than its bound");
    }
    scanner.Finish();
    FuzzCheck(scanner.BytesHeld() == 0, "the end gives back everything the run kept");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Bytes input(data, size);
    const ThoroughLimits limits = LimitsFrom(input[0]);
    Run(input.subspan(1), limits, false);
    Run(input.subspan(1), limits, true);
    return 0;
}
