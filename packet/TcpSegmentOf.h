#pragma once

#include "LinkLayer.h"
#include "TcpSegment.h"

#include <optional>

// The TCP segment that an IP packet carries, with its connection's addresses
// and ports, sequence number, flags and the payload bytes that were captured;
// none when the packet is not TCP, is damaged, or is a fragment that does
// not begin the datagram. Unlike the window's extractor, this reads headers
// as their standards define them and refuses what does not fit:
// - IPv4 (RFC 791): version 4, IHL at least 5, the total length cutting off
//   link-layer padding when it is sane; fragments other than a whole
//   datagram (More Fragments set or a non-zero offset) are skipped.
// - IPv6 (RFC 8200): version 6, the payload length likewise; the hop-by-hop,
//   routing and destination options headers, a fragment header with offset
//   0 and an authentication header (RFC 4302) are stepped over to reach TCP.
// - TCP (RFC 9293): a data offset of at least 5 that the bytes hold.
// The payload views `packet`'s bytes.
std::optional<TcpSegment> TcpSegmentOf(NetworkFamily family, std::span<const std::uint8_t> packet);
