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
//   'A' ENTRY...    the stream addresses of consecutive packets that yield
//                   one, in the order the packets arrived, one ENTRY each
//                   and at least one: the address's length in bytes (1 to
//                   LongestAddress) as two bytes, high byte first, then the
//                   address's bytes as cut. The entries fill the message
//                   exactly; anything else breaks the protocol.
//   'E' CODE        a step failed: CODE is its errno as an unsigned 32-bit
//                   decimal number; the last message, the helper then ends
//
// An address is what the window's rule cuts from one packet's payload: from
// a scheme to the first extension after it, any bytes but NUL between, so it
// may run on over header lines (a Cookie or Authorization among them); the
// group allowed to capture may see that much.
//
// The helper receives the channel as descriptor HelperChannel, no arguments
// and an empty environment.
namespace CaptureMessage {
constexpr char Ready = 'R';
constexpr char Address = 'A';
constexpr char Failure = 'E';
} // namespace CaptureMessage

inline constexpr int HelperChannel = 3;

// An address is cut from one packet, which holds at most 65535 bytes.
inline constexpr std::size_t LongestAddress = 65535;

// The helper fills an Address message up to this size, which holds the
// longest address alone.
inline constexpr std::size_t LargestCaptureMessage = 1 + 2 + LongestAddress;

// The size of `address`'s entry in an Address message.
constexpr std::size_t AddressEntrySize(std::string_view address)
{
    return 2 + address.size();
}

// Appends the entry of `address` (1 to LongestAddress bytes) to `message`.
void AppendAddress(std::string& message, std::string_view address);

// True when `entries`, an Address message after its kind byte, is one or
// more entries of 1 to LongestAddress bytes that fill it exactly.
bool WellFormedAddresses(std::string_view entries);

// The first address of well-formed `entries`, which then begin after it.
std::string_view TakeAddress(std::string_view& entries);

// The failure message for `code`.
std::string FailureMessage(int code);

// The code a failure message's text after its kind byte holds: 1 to 10
// decimal digits of a value below 2^32, nothing else; none otherwise.
std::optional<std::uint32_t> FailureCode(std::string_view digits);
