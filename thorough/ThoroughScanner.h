#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A network address as its bytes travel: 4 bytes for IPv4, 16 for IPv6.
struct FlowAddress {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t length = 0;
    bool operator==(const FlowAddress&) const = default;
};

// One TCP segment as captured, in capture order (RFC 9293 fields).
struct TcpSegment {
    FlowAddress source;
    FlowAddress destination;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    std::span<const std::uint8_t> payload; // only the bytes actually captured
};

// What users may look for beyond the built-in tables; any letter case.
struct AddressPatterns {
    std::vector<std::string> schemes;    // e.g. "mms:", "mmst:", "rtsp:"
    std::vector<std::string> extensions; // e.g. ".wmv", ".rm"
    static AddressPatterns Default();    // the built-in tables
};

// Bounds on what the scanner keeps; every one is enforced.
struct ThoroughLimits {
    // --max-out-of-order: bytes held per direction while waiting for a
    // missing segment; past it the missing bytes count as lost (a gap).
    std::size_t outOfOrderBytesPerDirection = std::size_t{1} << 20;
    // --max-connections: connections followed at once; the one least
    // recently seen is dropped first.
    std::size_t connections = 262144;
    // --max-memory: everything the run keeps at once (connection state,
    // held segments, carried text, decoders); the least recently seen
    // connections are dropped to stay under it.
    std::size_t totalBytes = std::size_t{512} << 20;
    // --max-body: decoded bytes searched per message body; the rest of a
    // body that decodes to more (a compression bomb) is skipped.
    std::size_t decodedBytesPerBody = std::size_t{64} << 20;
    // The longest address looked for; a longer run of address bytes yields
    // nothing, so each direction carries at most this much text.
    std::size_t addressBytes = std::size_t{64} << 10;
};

// Finds every stream address in the TCP traffic it is given: each
// connection's directions put back in sequence order, HTTP and RTSP
// messages' headers searched and their bodies decoded first, any other
// stream searched as it stands. Pure computation: no system calls.
class ThoroughScanner {
public:
    // Called once for each address found, in the order found; the view is
    // valid only during the call.
    using Found = std::function<void(std::string_view address)>;

    ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found);
    ~ThoroughScanner();

    // Segments in capture order.
    void Segment(const TcpSegment& segment);
    // End of input: searches what every connection still holds.
    void Finish();

    // What the run keeps now, as counted against ThoroughLimits::totalBytes;
    // never above it.
    std::size_t BytesHeld() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
