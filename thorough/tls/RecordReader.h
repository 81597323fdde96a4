#pragma once

#include "RecordDecrypter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Cuts one direction's bytes into TLS records (RFC 5246 6.2.1, RFC 8446
// 5.1), however the bytes were cut into segments. A record's header must
// name a content type of TLS (20 to 24) and version 3.x; a length field
// above LongestFragment, longer than any protected record of TLS 1.2 or
// 1.3 may be, is a lie. Either ends the direction: nothing after it is read,
// as record boundaries are lost. A record cut by the segments waits here,
// at most 5 + LongestFragment bytes.
class RecordReader {
public:
    static constexpr std::size_t LongestFragment = (std::size_t{1} << 14) + 2048;
    static constexpr std::size_t HeaderBytes = 5;

    enum class Status { Reading, LengthLie, NotTls };
    using RecordSink = std::function<void(const TlsRecordView&)>;

    // Hands each complete record to `sink`, in order.
    Status Feed(std::span<const std::uint8_t> bytes, const RecordSink& sink);
    std::size_t BytesHeld() const { return body.capacity(); } // beside its own size
    // A record has begun but not ended.
    bool InRecord() const { return headerHeld > 0; }

private:
    Status ReadHeader();

    std::array<std::uint8_t, HeaderBytes> header{};
    std::size_t headerHeld = 0;
    std::size_t length = 0;
    std::vector<std::uint8_t> body; // a record that has not all come yet
    Status status = Status::Reading;
};
