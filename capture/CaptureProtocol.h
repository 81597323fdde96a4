#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the capture helper (vexmora-capture) and the window tell each other
// over their channel, a SOCK_SEQPACKET socket pair: one message a datagram,
// each beginning with its kind, a single byte.
//
// The helper sends:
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
//   'D'             the answer to a Finish request: every address held
//                   complete when the request arrived has been sent before it
//
// The window sends only:
//   'F'             Finish: send what the thorough rule holds complete (as
//                   ThoroughScanner::Finish does), then 'D'; the capture goes
//                   on. Under the default rule nothing is held and 'D'
//                   follows at once. Any other message, or a longer one,
//                   breaks the protocol and the helper ends.
//
// An address is what the window's rule cuts from one packet's payload: from
// a scheme to the first extension after it, any bytes but NUL between, so it
// may run on over header lines (a Cookie or Authorization among them); the
// group allowed to capture may see that much. Under the thorough rule it is
// an address as AddressShape.h describes it.
//
// The helper receives the channel as descriptor HelperChannel and an empty
// environment. Its arguments choose the rule: none for the default rule
// (IPv4 only, one address a packet); for the thorough rule (IPv4 and IPv6,
// reassembled TCP, decoded HTTP bodies) "--thorough" and then only the
// thorough options in their "--name=VALUE" form, as ThoroughOptions.h reads
// them. A helper given anything else sends FailureMessage(EINVAL) before any
// set-up step and ends with status 2.
namespace CaptureMessage {
constexpr char Ready = 'R';
constexpr char Address = 'A';
constexpr char Failure = 'E';
constexpr char Finished = 'D';
constexpr char Finish = 'F';
} // namespace CaptureMessage

inline constexpr int HelperChannel = 3;

// An address is cut from one packet, which holds at most 65535 bytes; the
// thorough rule looks for none longer.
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
