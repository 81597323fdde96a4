#pragma once

#include <algorithm>
#include <cstdint>

// The decoding work that received bytes buy. A body's own bound (--max-body,
// and DecodedBytesPerCodedByte in HttpStream.h) holds for one body only, so
// many tiny coded bodies would each get its free megabyte; these allowances
// hold across every body of a connection and across the whole engine.
//
// Each starts with its reserve and gains DecodedBytesPerReceivedByte for
// every byte its connection (or, for the engine, any connection) passes on
// in sequence order, requests and headers included; decoding spends it, as
// do the buffers a decoder fills before it hands anything out (brotli's
// ring buffer, which may be as large as 16 MiB for a body of 14 bytes). It
// never holds more than its reserve unspent, so traffic long past buys
// nothing now: over any stretch of traffic the decoding costs at most the
// reserve plus 100 times the bytes received meanwhile.
//
// 100 lies far above what real pages compress by (text by gzip or brotli
// 3 to 20 times, repetitive JSON or HTML rarely past 50), and the reserves
// (ThoroughLimits: 8 MiB a connection, 64 MiB for the engine) let a single
// body of 1000:1 zeros decode its first 8 MiB. A body cut for want of
// allowance is skipped as a bomb is and counted in DecodingCuts; the
// messages after it are read as usual.
inline constexpr std::uint64_t DecodedBytesPerReceivedByte = 100;

// What has been spent beyond what received bytes bought back, so that a
// fresh allowance (all zero) holds its whole reserve, whatever that is.
class DecodingAllowance {
public:
    void Received(std::uint64_t bytes)
    {
        const std::uint64_t bought = std::min(bytes, spent / DecodedBytesPerReceivedByte + 1) * DecodedBytesPerReceivedByte;
        spent -= std::min(spent, bought);
    }
    std::uint64_t Left(std::uint64_t reserve) const { return reserve - std::min(reserve, spent); }
    // `bytes` no more than Left().
    void Spend(std::uint64_t bytes) { spent += bytes; }

private:
    std::uint64_t spent = 0;
};

// Bodies whose decoding was cut short, by what cut them.
struct DecodingCuts {
    std::uint64_t atBodyBound = 0;        // --max-body, or the body's own ratio
    std::uint64_t forWantOfAllowance = 0; // the connection's or the engine's
};

// The engine's allowance and reserves, lent to every stream.
struct EngineDecoding {
    std::uint64_t engineReserve;
    std::uint64_t connectionReserve;
    DecodingAllowance allowance;
    DecodingCuts cuts;
};
