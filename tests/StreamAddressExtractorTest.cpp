#include "StreamAddressExtractor.h"

#include "MemoryResultList.h"
#include "PacketBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<std::string_view> parts)
{
    Bytes bytes;
    for (const auto part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// The first `length` bytes of `packet` in a heap block of exactly that size,
// so that any read past them is an AddressSanitizer finding.
std::unique_ptr<std::uint8_t[]> ExactCopy(const Bytes& packet, std::int32_t length)
{
    const std::size_t size = std::min(length < 0 ? 0 : static_cast<std::size_t>(length), packet.size());
    auto copy = std::make_unique<std::uint8_t[]>(size);
    std::copy_n(packet.begin(), size, copy.get());
    return copy;
}

void DecodeExact(const Bytes& packet, std::int32_t length, ResultList& results)
{
    ASSERT_LE(length < 0 ? 0 : static_cast<std::size_t>(length), packet.size());
    EXPECT_EQ(DecodePacket(ExactCopy(packet, length).get(), length, results), 1);
}

std::string Lines(std::initializer_list<std::string_view> lines)
{
    std::string text;
    for (const auto line : lines)
        (text += line) += "\r\n";
    return text;
}

struct PacketCase {
    const char* name;
    Bytes packet;
    std::int32_t length;
    std::string_view address; // empty: the packet yields nothing
};

std::int32_t Whole(const Bytes& packet) { return static_cast<std::int32_t>(packet.size()); }

void CheckPacketCases(const std::vector<PacketCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryResultList results;
        DecodeExact(c.packet, c.length, results);
        EXPECT_EQ(results.WholeText(), c.address.empty() ? std::string() : Lines({c.address}));
        // The capture helper's cut of the packet is what the list gains.
        EXPECT_EQ(PacketStreamAddress(ExactCopy(c.packet, c.length).get(), c.length).value_or(""), c.address);
    }
}

constexpr std::string_view Address = "mms://h/a.wmv";

Bytes WithByte(Bytes packet, std::size_t at, std::uint8_t value)
{
    packet[at] = value;
    return packet;
}

TEST(DecodePacket, ReadsOnlyTheFieldsThatArrived)
{
    const Bytes good = BuildPacket({.payload = Address});
    // The TCP header begins at byte 0 when IHL is 0; data offset 4 puts the
    // payload right after those 16 bytes.
    const Bytes ihlZero = Concat({std::string_view("\x40\0\0\0\0\0\0\0\0\x06\0\0\x40\0\0\0", 16), Address});
    // With data offset 0 the payload is the whole segment, the data offset
    // byte (0x09, a tab) inside the address included.
    const Bytes dataOffsetZero = Concat({std::string_view(reinterpret_cast<const char*>(good.data()), 20),
                                         "mms://abcdef\tx.wmv"});
    // The data offset field is the 13th TCP byte; the address lies before it.
    const Bytes shortSegment = Concat({std::string_view(reinterpret_cast<const char*>(good.data()), 20),
                                       std::string_view("mms:.rm\x01\x02\x03\x04\x05\0", 13)});
    const Bytes longHeaders = BuildPacket({.payload = Address, .ihl = 15, .dataOffset = 15});
    CheckPacketCases({
        {"a good TCP packet", good, Whole(good), Address},
        {"IHL 0: TCP header at the first byte", ihlZero, Whole(ihlZero), Address},
        {"data offset 0: payload at the TCP header's start", dataOffsetZero, Whole(dataOffsetZero), "mms://abcdef\tx.wmv"},
        {"IHL 15 and data offset 15", longHeaders, Whole(longHeaders), Address},
        {"version and fragment fields are not read", WithByte(WithByte(good, 0, 0x65), 7, 0x10), Whole(good), Address},
        {"a failed receive", good, -1, ""},
        {"data offset field received", shortSegment, 33, "mms:.rm"},
        {"one byte short of the data offset field", shortSegment, 32, ""},
        {"headers take every received byte", good, 40, ""},
        {"IPv4 header longer than what arrived", BuildPacket({.payload = Address, .ihl = 15}), 50, ""},
        {"TCP header longer than what arrived", BuildPacket({.payload = Address, .dataOffset = 15}), 70, ""},
    });
}

TEST(DecodePacket, ShortPacketsYieldNothing)
{
    const Bytes good = BuildPacket({.payload = Address});
    for (std::int32_t length = 0; length < 10; ++length) {
        SCOPED_TRACE(length);
        MemoryResultList results;
        DecodeExact(good, length, results);
        EXPECT_TRUE(results.WholeText().empty());
    }
}

TEST(DecodePacket, OnlyTcpIsExamined)
{
    const std::uint8_t protocols[] = {0, 1, 4, 5, 7, 17, 41, 132, 255};
    for (const std::uint8_t protocol : protocols) {
        SCOPED_TRACE(protocol);
        MemoryResultList results;
        const Bytes packet = BuildPacket({.payload = Address, .protocol = protocol});
        DecodeExact(packet, Whole(packet), results);
        EXPECT_TRUE(results.WholeText().empty());
    }
}

struct PayloadCase {
    const char* name;
    std::string_view payload;
    std::string_view address; // empty: the payload yields nothing
};

TEST(DecodePacket, TableOrderDecides)
{
    using namespace std::string_view_literals;
    const PayloadCase cases[] = {
        {"RTSP: first, mms: later", "RTSP://a/x.wmv mms://b/y.asf", "mms://b/y.asf"},
        {"MMS: first, mms: later", "MMS://a/x.wmv mms://b/y.wmv", "mms://b/y.wmv"},
        {"mmst: alone", "GET mmst://h/a.wmv", "mmst://h/a.wmv"},
        {"MMST: alone", "MMST://h/a.wmv", "MMST://h/a.wmv"},
        {"rtsp: beats an earlier mmst:", "mmst://a/x.wmv rtsp://b/y.wmv", "rtsp://b/y.wmv"},
        {".asf before .wmv", "mms://h/a.asf?b.wmv", "mms://h/a.asf?b.wmv"},
        {"first occurrence of the winning extension", "mms://h/a.wmv/b.wmv", "mms://h/a.wmv"},
        {".mpe followed by letters", "mms://h/clip.mpeg", "mms://h/clip.mpe"},
        {"a host name holding .rm", "mms://stream.rmserver.net/live", "mms://stream.rm"},
        {".rmvb beats an earlier .rm", "mms://h/a.rm/b.rmvb", "mms://h/a.rm/b.rmvb"},
        {".RMVB", "mms://h/a.RMVB", "mms://h/a.RMVB"},
        {".rm without .rmvb", "mms://h/a.rmv", "mms://h/a.rm"},
        {".rmvb beats .RM", "mms://h/a.RM/b.rmvb", "mms://h/a.RM/b.rmvb"},
        {".avi beats .rmvb", "mms://h/a.rmvb.avi", "mms://h/a.rmvb.avi"},
        {"the shortest address", "mms:.rm", "mms:.rm"},
        {"an extension before the scheme does not count", "a.wmv mms://h/b.asf", "mms://h/b.asf"},
        {"no extension after the scheme", "a.wmv mms://h/b", ""},
        {"mixed-case scheme", "Mms://h/a.wmv rTSP://h/a.wmv", ""},
        {"mixed-case extension", "mms://h/a.Wmv", ""},
        {"scheme after NUL bytes", "\0\0mms://h/a.wmv"sv, "mms://h/a.wmv"},
        {"NUL between scheme and every extension", "mms://h/a\0.wmv mms://h/b.wmv"sv, ""},
        {"NUL ends the range, not the search for the scheme", "rtsp://h/a.wmv\0mms://h/x"sv, ""},
        {"blanks, CR, LF and high bytes kept", "mms://h/a b\r\nc\xB0\xA1.wmv", "mms://h/a b\r\nc\xB0\xA1.wmv"},
        {"two addresses: the line runs across the other", "mms://a/x.asf mms://b/y.wmv", "mms://a/x.asf mms://b/y.wmv"},
        {"payload shorter than any scheme", "mms", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryResultList results;
        const Bytes packet = BuildPacket({.payload = c.payload});
        DecodeExact(packet, Whole(packet), results);
        EXPECT_EQ(results.WholeText(), c.address.empty() ? std::string() : Lines({c.address}));
    }
}

TEST(DecodePacket, BytesPastTheReceivedLengthTakeNoPart)
{
    const PayloadCase cases[] = {
        {"extension's last byte", "mms://h/a.wmv", ""},
        {"a better scheme", "rtsp://h/a.wmv mms:", "rtsp://h/a.wmv"},
        {"a better extension", "mms://h/a.rm.wmv", "mms://h/a.rm"},
    };
    // Like the receive buffer: bytes of the whole packet lie behind the
    // received length, which ends one byte before the payload does.
    static std::array<std::uint8_t, 65536> buffer{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packet = BuildPacket({.payload = c.payload});
        std::copy(packet.begin(), packet.end(), buffer.begin());
        const std::int32_t length = Whole(packet) - 1;
        MemoryResultList results;
        EXPECT_EQ(DecodePacket(buffer.data(), length, results), 1);
        const std::string expected = c.address.empty() ? std::string() : Lines({c.address});
        EXPECT_EQ(results.WholeText(), expected);
        MemoryResultList exactResults;
        DecodeExact(packet, length, exactResults);
        EXPECT_EQ(exactResults.WholeText(), expected);
    }
}

struct DuplicateCase {
    const char* name;
    std::vector<std::string_view> lines;
    std::string_view payload;
    bool added;
};

TEST(DecodePacket, AddsAddressesNotYetInTheText)
{
    const DuplicateCase cases[] = {
        {"empty list", {}, "mms://h/a.wmv", true},
        {"a line of its own", {"mms://h/a.wmv"}, "mms://h/a.wmv", false},
        {"inside a longer line", {"xmms://h/a.wmvx"}, "mms://h/a.wmv", false},
        {"across two lines", {"mms://h/a", "b.wmv"}, "mms://h/a\r\nb.wmv", false},
        {"holding a line of the list", {"mms://h/a.rm"}, "mms://h/a.rm/b.wmv", true},
        {"CR LF inside, new", {"mms://h/a"}, "mms://h/a\r\nb.wmv", true},
        {"only after an odd lead-byte run", {"\xB0mms://h/a.rm"}, "mms://h/a.rm", true},
        {"after an even lead-byte run", {"\xB0\xB0mms://h/a.rm"}, "mms://h/a.rm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryResultList results;
        for (const auto line : c.lines)
            results.AppendLine(line);
        const std::string before(results.WholeText());
        const Bytes packet = BuildPacket({.payload = c.payload});
        DecodeExact(packet, Whole(packet), results);
        const std::string address = std::string(c.payload) + "\r\n";
        EXPECT_EQ(results.WholeText(), c.added ? before + address : before);
    }
}

TEST(DecodePacket, RepeatedPacketsAddOneLine)
{
    MemoryResultList results;
    const Bytes first = BuildPacket({.payload = "PLAY rtsp://h/a.rm RTSP/1.0"});
    const Bytes second = BuildPacket({.payload = "mms://h/b.asf"});
    for (int i = 0; i < 3; ++i) {
        DecodeExact(first, Whole(first), results);
        DecodeExact(second, Whole(second), results);
    }
    EXPECT_EQ(results.WholeText(), Lines({"rtsp://h/a.rm", "mms://h/b.asf"}));
}

TEST(FindPattern, FirstOccurrenceAnywhere)
{
    using namespace std::string_view_literals;
    const struct {
        const char* name;
        std::string_view payload;
        std::optional<std::size_t> at;
    } cases[] = {
        {"empty payload", "", std::nullopt},
        {"shorter than the pattern", "mms", std::nullopt},
        {"at the start", "mms:", 0},
        {"first of two", "x mms: mms:", 2},
        {"after NUL bytes", "\0a\0mms:"sv, 3},
        {"across nothing: a NUL inside breaks it", "mm\0s:"sv, std::nullopt},
        {"at the very end", "xxxxmms:", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const std::uint8_t> payload(reinterpret_cast<const std::uint8_t*>(c.payload.data()),
                                                    c.payload.size());
        EXPECT_EQ(FindPattern(payload, "mms:"), c.at);
    }
}

} // namespace
