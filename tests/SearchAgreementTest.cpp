#include "StreamAddressExtractor.h"

#include "ReferenceExtractor.h"
#include "SchemeSearch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Payloads made mostly of the things the searches stop at or must tell
// apart: whole and broken patterns, anchors, NUL, lead bytes, ASCII text and
// random bytes, so that near misses and several hits per payload are common.
class PayloadMaker {
public:
    explicit PayloadMaker(std::uint32_t seed) : random(seed) {}

    Bytes Make()
    {
        const std::size_t target = Pick(8) == 0 ? Pick(2001) : Pick(200);
        Bytes bytes;
        while (bytes.size() < target)
            AddPiece(bytes);
        bytes.resize(target);
        return bytes;
    }

    // Changes a few bytes of `bytes`, keeping its length.
    void Mutate(Bytes& bytes)
    {
        for (std::size_t n = Pick(4); n > 0 && !bytes.empty(); --n) {
            const std::size_t at = Pick(bytes.size());
            static constexpr std::uint8_t swaps[] = {':', '.', 0, 'm', 'M', 'r', 's', 'v', 0xB0, 'x'};
            bytes[at] = swaps[Pick(std::size(swaps))];
        }
    }

    std::size_t Pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); }

private:
    void AddPiece(Bytes& bytes)
    {
        static constexpr std::string_view fragments[] = {
            ":", ".", std::string_view("\0", 1), "\xB0", "\xB0\xA1", "http://", "Host: ", "\r\n",
            "mms", "MMS", "rtsp", "RTSP", "mmst", "MMST", "rtsp:/", "Mms:", "rm", "rmv", "mp", "wm", "mpeg",
        };
        switch (Pick(4)) {
        case 0: {
            const auto& table = Pick(2) == 0 ? std::span<const std::string_view>(StreamSchemes)
                                             : std::span<const std::string_view>(MediaExtensions);
            const std::string_view pattern = table[Pick(table.size())];
            Append(bytes, pattern.substr(0, Pick(4) == 0 ? Pick(pattern.size()) : pattern.size()));
            break;
        }
        case 1:
            Append(bytes, fragments[Pick(std::size(fragments))]);
            break;
        case 2:
            for (std::size_t n = Pick(12); n > 0; --n)
                bytes.push_back(static_cast<std::uint8_t>('a' + Pick(26)));
            break;
        default:
            for (std::size_t n = Pick(80); n > 0; --n)
                bytes.push_back(static_cast<std::uint8_t>(Pick(256)));
        }
    }

    static void Append(Bytes& bytes, std::string_view piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); }

    std::mt19937 random;
};

constexpr SchemeSearchKind AllKinds[] = {SchemeSearchKind::ByColons, SchemeSearchKind::Sse2,
                                         SchemeSearchKind::Avx2, SchemeSearchKind::Avx512};

void ExpectSameAnswers(std::span<const std::uint8_t> payload)
{
    const auto expected = ReferenceFindFirstOfTable(payload, StreamSchemes);
    EXPECT_EQ(FindStreamScheme(payload), expected);
    for (const auto kind : AllKinds) {
        if (CpuHas(kind)) {
            EXPECT_EQ(FindStreamSchemeWith(kind, payload), expected) << "kind " << static_cast<int>(kind);
        }
    }
    EXPECT_EQ(FindMediaExtension(payload), ReferenceFindFirstOfTable(payload, MediaExtensions));
    EXPECT_EQ(CutStreamAddress(payload), ReferenceCut(payload));
    for (const auto scheme : StreamSchemes)
        EXPECT_EQ(FindPattern(payload, scheme), ReferenceFind(payload, scheme));
}

TEST(SearchAgreement, RandomAndMutatedPayloads)
{
    for (const auto kind : AllKinds) {
        if (!CpuHas(kind))
            std::cout << "this processor lacks search kind " << static_cast<int>(kind) << "; not run\n";
    }
    PayloadMaker maker(20261215);
    for (int round = 0; round < 4000; ++round) {
        Bytes payload = maker.Make();
        SCOPED_TRACE(testing::Message() << "round " << round << ", "
                                        << std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        ExpectSameAnswers(payload);
        maker.Mutate(payload);
        ExpectSameAnswers(payload);
        // Every cut-off point also ends a pattern at the span's edge.
        ExpectSameAnswers(std::span(payload).first(maker.Pick(payload.size() + 1)));
        if (HasFailure())
            return;
    }
}

// Hits on both sides of every 64-byte block edge and in the tail that the
// wide loop leaves over.
TEST(SearchAgreement, PatternsAtEveryOffset)
{
    for (const std::size_t size : {63u, 64u, 66u, 67u, 68u, 100u, 130u, 131u, 132u, 200u}) {
        for (std::size_t at = 0; at < size; ++at) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", at " << at);
            for (const auto pattern : {std::string_view("rtsp:"), std::string_view(".rmvb"), std::string_view("mms:")}) {
                Bytes payload(size, 'a');
                for (std::size_t i = 0; i < pattern.size() && at + i < size; ++i)
                    payload[at + i] = static_cast<std::uint8_t>(pattern[i]);
                ExpectSameAnswers(payload);
            }
            if (HasFailure())
                return;
        }
    }
}

} // namespace
