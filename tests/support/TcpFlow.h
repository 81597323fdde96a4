#pragma once

// Segments of made-up TCP connections for the thorough scan's tests: each
// side numbers its bytes from 0 after its SYN, and each segment's payload
// stays alive as long as the flow.

#include "ThoroughScanner.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Side { Client, Server };

class TcpFlow {
public:
    // Client 10.0.0.<host>:<port> (or fd00::<host> with ipv6) to a server on port 80.
    explicit TcpFlow(std::uint32_t host = 1, std::uint16_t clientPort = 40000, bool ipv6 = false,
                     std::uint32_t clientStart = 1000, std::uint32_t serverStart = 0xFFFFFF00u)
        : port(clientPort), starts{clientStart, serverStart}
    {
        client.length = ipv6 ? 16 : 4;
        server.length = client.length;
        if (ipv6) {
            client.bytes[0] = server.bytes[0] = 0xFD;
        } else {
            client.bytes = {10, 0, 0, 0};
            server.bytes = {10, 0, 0, 0};
        }
        const std::size_t last = client.length - 1;
        client.bytes[last - 1] = static_cast<std::uint8_t>(host >> 8);
        client.bytes[last] = static_cast<std::uint8_t>(host);
        server.bytes[last - 2] = 1; // apart from every client
    }

    TcpSegment Syn(Side side) const
    {
        TcpSegment segment = Base(side);
        segment.sequence = starts[Index(side)];
        segment.syn = true;
        return segment;
    }

    // `bytes` at `offset` in the side's stream.
    TcpSegment Data(Side side, std::size_t offset, std::string_view bytes)
    {
        payloads.emplace_back(bytes);
        TcpSegment segment = Base(side);
        segment.sequence = SequenceAt(side, offset);
        segment.payload = {reinterpret_cast<const std::uint8_t*>(payloads.back().data()), payloads.back().size()};
        return segment;
    }

    TcpSegment Fin(Side side, std::size_t offset)
    {
        TcpSegment segment = Data(side, offset, {});
        segment.fin = true;
        return segment;
    }

    // `text` from `offset` on in pieces of `piece` bytes.
    std::vector<TcpSegment> Pieces(Side side, std::string_view text, std::size_t piece, std::size_t offset = 0)
    {
        std::vector<TcpSegment> segments;
        for (std::size_t at = 0; at < text.size(); at += piece)
            segments.push_back(Data(side, offset + at, text.substr(at, piece)));
        return segments;
    }

    std::uint32_t SequenceAt(Side side, std::size_t offset) const
    {
        return starts[Index(side)] + 1 + static_cast<std::uint32_t>(offset);
    }

private:
    static std::size_t Index(Side side) { return side == Side::Client ? 0 : 1; }

    TcpSegment Base(Side side) const
    {
        TcpSegment segment;
        const bool fromClient = side == Side::Client;
        segment.source = fromClient ? client : server;
        segment.destination = fromClient ? server : client;
        segment.sourcePort = fromClient ? port : 80;
        segment.destinationPort = fromClient ? 80 : port;
        return segment;
    }

    FlowAddress client;
    FlowAddress server;
    std::uint16_t port;
    std::uint32_t starts[2];
    std::deque<std::string> payloads;
};

// A scanner's Found that keeps each address it is told of in `found`.
inline ThoroughScanner::Found KeptIn(std::vector<std::string>& found)
{
    return [&found](std::string_view address, const FoundPlace*) { found.emplace_back(address); };
}

// Everything the scanner finds in `segments`, in order, after Finish.
inline std::vector<std::string> ScanSegments(const std::vector<TcpSegment>& segments, ThoroughLimits limits = {},
                                             AddressPatterns patterns = AddressPatterns::Default())
{
    std::vector<std::string> found;
    ThoroughScanner scanner(std::move(patterns), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
    for (const TcpSegment& segment : segments)
        scanner.Segment(segment);
    scanner.Finish();
    return found;
}
