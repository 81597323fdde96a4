#pragma once

#include "AddressPatterns.h"
#include "DecodingAllowance.h"
#include "ReportQueue.h"
#include "TcpSegment.h"
#include "ThoroughLimits.h"

#include <atomic>
#include <cstddef>
#include <memory>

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
    // segment, FIN, RST, or Finish), with its place (FoundPlace.h) when
    // places are described and null otherwise; both are valid only during
    // the call. The same address may be found again. The endpoints are those
    // of the direction the address travelled in, a dropped connection's
    // included. What a connection dropped to make room still held is
    // reported once the segment (or the connection that Finish was ending)
    // that dropped it is done, never in the midst of it.
    using Found = AddressFound;

    // Describing places costs a copy of a few fields of each request and of
    // each place a dropped connection reports, all counted against
    // ThoroughLimits::totalBytes.
    enum class Places : bool { Omitted, Described };

    // `stop`, when not null, is looked at for each decoded piece of a body:
    // once it is set, no body is decoded any more (the rest of each is
    // skipped), so that a run can be ended in the midst of a long decoding.
    ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found, Places places,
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
