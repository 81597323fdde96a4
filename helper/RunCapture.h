#pragma once

#include <chrono>
#include <functional>

class PacketExaminer;
class SocketLayer;

// The capture helper's work, over the window's end of `channel` (a
// SOCK_SEQPACKET socket; the messages are in CaptureProtocol.h):
//
// 1. Sets the capture up on `layer` in SocketLayer's order: Socket,
//    FirstHostAddress, Bind (BindIpv4AndIpv6 when the examiner takes IPv6),
//    ReceiveAll. A failed step closes the socket, sends that step's code and
//    ends.
// 2. Runs `confine`, which gives up the rights the set-up needed and limits
//    the process to what the relay needs (Confinement.h): 0, or the errno of
//    what failed, reported as a failed step is.
// 3. Sends Ready, then for every packet the socket delivers, in order, the
//    addresses the examiner finds: by default the stream address the
//    window's extractor would list for it (nothing for a packet that yields
//    none). Never a packet or any other byte of one. The
//    addresses of packets that arrive back to back share a message, sent as
//    soon as no packet is ready, the message is full, or its first address
//    has waited a millisecond. A failed receive is reported as a failed
//    step, after the addresses before it.
//
// A Finish request from the window is answered, after the addresses before
// it, with what the examiner holds complete and then Finished; the capture
// goes on. It ends, closing the socket, once the window's end of the channel
// is closed (or the window breaks the protocol by sending anything else):
// noticed, as a request is, while waiting for packets, at a send, and during
// a flood once RelayPace::lookInterval of work has passed since the last
// look.
// A send waits while the channel is full, so a slow window holds the helper
// back and the socket's ring takes up, or drops, what arrives meanwhile.
//
// Returns the helper's exit status: 0 when the window went away, 1 after a
// failure.
// How often a flood lets the relay look at the channel, by a monotonic
// clock: the window waits TForm1's finish time for an answer, and a packet
// of the thorough rule may cost a body's decoding.
struct RelayPace {
    static constexpr std::chrono::milliseconds DefaultLookInterval{50};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    std::chrono::nanoseconds lookInterval = DefaultLookInterval;
    // Tests that follow the relay's time give a clock of their own.
    Clock clock = [] { return std::chrono::steady_clock::now(); };
};

int RunCapture(SocketLayer& layer, int channel, const std::function<int()>& confine, const RelayPace& pace = {});

// The same under the rule of `examiner`.
int RunCapture(SocketLayer& layer, int channel, const std::function<int()>& confine, PacketExaminer& examiner,
               const RelayPace& pace = {});
