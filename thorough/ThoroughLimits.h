#pragma once

#include <cstddef>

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
