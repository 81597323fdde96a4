#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace HandshakeType {
inline constexpr std::uint8_t ClientHello = 1;
inline constexpr std::uint8_t ServerHello = 2;
inline constexpr std::uint8_t EndOfEarlyData = 5;
inline constexpr std::uint8_t EncryptedExtensions = 8;
inline constexpr std::uint8_t Finished = 20;
inline constexpr std::uint8_t KeyUpdate = 24;
} // namespace HandshakeType

// A handshake message as the connection sees it: its body when it is of a
// type the connection reads (those above) and no longer than
// LongestMessageKept; otherwise only its type, with `kept` false.
struct HandshakeMessage {
    std::uint8_t type;
    bool kept;
    std::span<const std::uint8_t> body;
};

// Puts one direction's handshake messages back together from the
// handshake records' fragments (RFC 8446 4, RFC 5246 7.4): a message may
// span records and a record may hold several. Messages not read
// (certificates, which can be large, among them) are passed over as they
// come and never kept; a message that is read is kept up to
// LongestMessageKept bytes, enough for any hello a browser sends.
class HandshakeReader {
public:
    static constexpr std::size_t LongestMessageKept = std::size_t{1} << 16;
    using MessageSink = std::function<void(const HandshakeMessage&)>;

    void Feed(std::span<const std::uint8_t> fragment, const MessageSink& sink);
    std::size_t BytesHeld() const { return body.capacity(); }

private:
    std::array<std::uint8_t, 4> header{};
    std::size_t headerHeld = 0;
    std::size_t remaining = 0; // of the message's body
    bool keeping = false;
    std::vector<std::uint8_t> body;
};
