#pragma once

#include "MemoryBudget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

// The content codings of HTTP (RFC 9110, 8.4.1) that bodies are decoded from.
enum class ContentCoding : std::uint8_t { Identity, Gzip, Deflate, Brotli, Zstd, Unknown };

// The coding a Content-Encoding field value names, in any letter case;
// Unknown for a coding we do not decode and for a list of several codings.
ContentCoding CodingNamed(std::string_view value);

// Decodes one body as it arrives in pieces, into a scratch buffer lent for
// each call, so that a decoder holds nothing but its library's own state.
// That state (inflate's window, brotli's ring buffer, zstd's window, up to
// 8 MiB) is allocated through the budget: a refusal fails the body.
class ContentDecoder {
public:
    enum class Status : std::uint8_t {
        More,    // all input taken, the body goes on
        Done,    // the coded stream ended; later input is ignored
        Failed,  // not a stream of this coding, or memory refused
        Stopped, // the output said stop
        OverWork, // it would have buffered more than `work` allows
    };
    // Takes each piece of decoded output; returns false to stop decoding.
    using Output = std::function<bool(std::span<const std::uint8_t>)>;

    // A decoder for `coding` (not Identity or Unknown), or null when the
    // budget refuses its memory.
    static std::unique_ptr<ContentDecoder> Make(ContentCoding coding, MemoryBudget& budget);

    virtual ~ContentDecoder() = default;
    // `work`: the decoded bytes the call may cost beside its output. A buffer
    // that the decoder fills before it hands anything out (brotli's ring
    // buffer) is taken from it, and refused when it does not fit.
    virtual Status Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output,
                          std::uint64_t& work) = 0;
};
