#include "StreamAddressExtractor.h"

#include "MemoryResultList.h"
#include "PacketBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>

// Every allocation through operator new in this program is counted, so that a
// test can show that a call allocated nothing.
namespace {
std::size_t allocations = 0;
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// Kept out of line: inlined, the compiler would see a `new` paired with free()
// and warn.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

std::string RandomBytes(std::size_t size)
{
    std::mt19937 random(1460);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

TEST(DecodePacket, AllocatesNothingForPacketsThatAddNothing)
{
    const std::string http = "GET /a.html HTTP/1.1\r\nHost: www.example.com:8080\r\nAccept: */*\r\n"
                             "Referer: http://www.example.com/index.html\r\n\r\n";
    const std::string binary = RandomBytes(1460);
    const struct {
        const char* name;
        std::vector<std::uint8_t> packet;
    } cases[] = {
        {"not TCP", BuildPacket({.payload = "mms://h/a.wmv", .protocol = 17})},
        {"no scheme, text", BuildPacket({.payload = http})},
        {"no scheme, binary", BuildPacket({.payload = binary})},
        {"a scheme without extension", BuildPacket({.payload = "rtsp://h/a.html"})},
        {"an address the list already holds", BuildPacket({.payload = "GET mms://h/a.wmv"})},
        {"inside a line the list holds", BuildPacket({.payload = "mms://h/a.rm"})},
    };
    MemoryResultList results;
    results.AppendLine("mms://h/a.wmv?x=mms://h/a.rm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto length = static_cast<std::int32_t>(c.packet.size());
        const std::size_t before = allocations;
        DecodePacket(c.packet.data(), length, results);
        EXPECT_EQ(allocations, before);
    }
    EXPECT_EQ(results.WholeText(), "mms://h/a.wmv?x=mms://h/a.rm\r\n");

    // The counter sees the extractor's allocations: adding a line makes some.
    const auto adding = BuildPacket({.payload = "mms://h/b.wmv"});
    const std::size_t before = allocations;
    DecodePacket(adding.data(), static_cast<std::int32_t>(adding.size()), results);
    EXPECT_GT(allocations, before);
}

} // namespace
