#pragma once

#include "TcpSegment.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A text taken from a message's head, cut to FieldBytes bytes.
struct HeadField {
    static constexpr std::size_t FieldBytes = 1024;

    std::string text;
    bool cut = false; // bytes past FieldBytes were left out

    void Set(std::string_view value)
    {
        cut = value.size() > FieldBytes;
        text.assign(value.substr(0, FieldBytes));
    }
    bool Empty() const { return text.empty(); }
    // The heap bytes it holds.
    std::size_t Bytes() const { return text.capacity() > std::string().capacity() ? text.capacity() : 0; }
};

// What a request's head says about it, as far as a reader tracing where an
// address came from needs it.
struct RequestFields {
    HeadField method;
    HeadField target;
    HeadField host;
    HeadField referer;

    bool Empty() const { return method.Empty(); }
    std::size_t Bytes() const { return method.Bytes() + target.Bytes() + host.Bytes() + referer.Bytes(); }
};

// Where in the traffic an address was found.
enum class FoundIn : std::uint8_t {
    RequestLine,
    StatusLine,
    Header, // a header or trailer field
    Body,   // of a message, after its transfer and content codings are undone
    Stream, // bytes that are no HTTP or RTSP message (or whose framing was lost)
};

// An address's place: the direction of the connection it travelled in, from
// the sender of its bytes to their receiver, and the message it was in.
struct FoundPlace {
    Endpoints endpoints;
    FoundIn in = FoundIn::Stream;
    bool rtsp = false;       // the message is RTSP, not HTTP
    std::string header;      // the field's name, when in a header field and known
    std::uint16_t status = 0; // of the response it was in; 0 in a request
    // The request it was in, or the one the response answers: the most
    // recent request whose head ended in the other direction before the
    // response began. Empty when unknown.
    RequestFields request;

    std::size_t Bytes() const { return sizeof(FoundPlace) + header.capacity() + request.Bytes(); }
};
