#pragma once

#include "AddressPatterns.h"
#include "DecodingAllowance.h"
#include "FoundPlace.h"
#include "TcpSegment.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

// Bounds on what the scanner keeps; every one is enforced. An idle
// connection costs about 600 bytes, so the defaults follow a quarter of a
// million connections in about 150 MiB and leave the rest of the 512 MiB to
// segments waiting behind a hole, carried text and body decoders (a decoder
// takes up to about 8 MiB, zstd's largest window; inflate about 45 KiB).
struct ThoroughLimits {
    // --max-out-of-order: bytes held per direction while waiting for a
    // missing segment (each segment counts 128 bytes beside its payload);
    // past it the missing bytes count as lost (a gap). 0 waits for
    // nothing. 1 MiB covers the usual receive windows.
    std::size_t outOfOrderBytesPerDirection = std::size_t{1} << 20;
    // --max-connections: connections followed at once; past it the one
    // used least recently is dropped (what it waits for is lost, what its
    // searches hold is searched).
    std::size_t connections = 262144;
    // --max-memory: everything the run keeps at once (connection state,
    // waiting segments, carried text, decoders, the addresses of dropped
    // connections not yet reported, and when places are described the
    // requests' fields and the places not yet reported); the connections
    // used least recently are dropped to stay under it, and what still does
    // not fit is not kept (a segment counts as lost, a body as not
    // decodable, an address of a dropped connection as not found, a
    // request's fields as unknown).
    std::size_t totalBytes = std::size_t{512} << 20;
    // --max-body: decoded bytes searched per coded message body; the rest of
    // a body that decodes to more (a compression bomb) is skipped, and the
    // messages after it are searched as usual. A body is cut sooner when it
    // decodes to more than 1000 times its coded bytes plus 1 MiB
    // (DecodedBytesPerCodedByte in HttpStream.h), or when its connection or
    // the run has decoded 100 times what it received (beside a reserve;
    // DecodingAllowance.h), so that many small bombs cost no more than their
    // size says. Bodies without a content coding are searched whole.
    std::size_t decodedBytesPerBody = std::size_t{64} << 20;
    // The decoded bytes a connection, and the whole run, may spend beyond
    // 100 times what they received (DecodingAllowance.h).
    std::size_t connectionDecodingReserve = std::size_t{8} << 20;
    std::size_t engineDecodingReserve = std::size_t{64} << 20;
    // The longest address looked for; a longer run of address bytes yields
    // nothing, so each direction carries at most this much text.
    std::size_t addressBytes = std::size_t{64} << 10;
};

// Finds every stream address in the TCP traffic it is given (the shape is
// described in AddressShape.h): each connection's directions put back in
// sequence order (StreamReassembler.h), HTTP and RTSP messages' start lines
// and header fields searched and their bodies decoded first (HttpStream.h),
// any other stream searched as it stands. Connections are told apart by
// addresses and ports, IPv4 and IPv6 alike. Pure computation: no system
// calls, one thread.
class ThoroughScanner {
public:
    // Called once for each address found, in the order found (an address
    // shows when the byte after it arrives, or when its text ends: a lost
    // segment, FIN, RST, or Finish); the view is valid only during the call.
    // The same address may be found again. What a connection dropped to make
    // room still held is reported once the segment (or the connection that
    // Finish was ending) that dropped it is done, never in the midst of it.
    using Found = std::function<void(std::string_view address)>;
    // As Found, with the address's place (FoundPlace.h), valid only during
    // the call too. The endpoints are those of the direction the address
    // travelled in, a dropped connection's included.
    using FoundWithPlace = std::function<void(std::string_view address, const FoundPlace& place)>;

    // `stop`, when not null, is looked at for each decoded piece of a body:
    // once it is set, no body is decoded any more (the rest of each is
    // skipped), so that a run can be ended in the midst of a long decoding.
    ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found,
                    const std::atomic<bool>* stop = nullptr);
    // Describes each address's place, which costs a copy of a few fields of
    // each request and of each place a dropped connection reports, all
    // counted against ThoroughLimits::totalBytes.
    ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, FoundWithPlace found,
                    const std::atomic<bool>* stop = nullptr);
    ~ThoroughScanner();

    // Segments in capture order. Only a segment with data or SYN begins
    // following a connection.
    void Segment(const TcpSegment& segment);
    // End of input: every connection's waiting segments are searched (the
    // holes before them as lost), its texts ended, and it is forgotten.
    void Finish();

    // What the run keeps now, as counted against ThoroughLimits::totalBytes;
    // never above it.
    std::size_t BytesHeld() const;

    // The bodies whose decoding was cut short so far.
    const DecodingCuts& Cuts() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
