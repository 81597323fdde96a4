#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the capture helper (vexmora-capture) tells the window over their
// channel, a SOCK_SEQPACKET socket pair: one message a datagram, each
// beginning with its kind, a single byte. The window sends nothing.
//
//   'R'             the capture is set up and the helper has given up its
//                   rights; the first message unless the set-up failed
//   'A' ADDRESS     the stream address one packet yields, its bytes as cut
//                   (at least one), in the order the packets arrived
//   'E' CODE        a step failed: CODE is its errno as an unsigned 32-bit
//                   decimal number; the last message, the helper then ends
//
// The helper receives the channel as descriptor HelperChannel, no arguments
// and an empty environment.
namespace CaptureMessage {
constexpr char Ready = 'R';
constexpr char Address = 'A';
constexpr char Failure = 'E';
} // namespace CaptureMessage

inline constexpr int HelperChannel = 3;

// A message holds at most one address of one packet, which cannot reach
// 65535 bytes, behind its kind byte.
inline constexpr std::size_t LargestCaptureMessage = 65536;

// The failure message for `code`.
std::string FailureMessage(int code);

// The code a failure message's text after its kind byte holds: 1 to 10
// decimal digits of a value below 2^32, nothing else; none otherwise.
std::optional<std::uint32_t> FailureCode(std::string_view digits);
