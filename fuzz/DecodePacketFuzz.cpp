// DecodePacket on arbitrary packets and received lengths, checked against the
// plain table-order search on every input.
//
// The input is a run of packets, each [length mode][size, 2 bytes
// little-endian][bytes], the last one cut by the input's end. All packets
// feed the same lists, so that the duplicate test meets lists of many lines.
// Length mode 0xFF is a failed receive (-1); with the high bit set, the low
// seven bits are bytes at the packet's end that were not received (the
// leftovers of an earlier packet in the buffer); otherwise every byte counts.

#include "FuzzCheck.h"
#include "MemoryResultList.h"
#include "PlainSearch.h"
#include "ResultList.h"
#include "SchemeSearch.h"
#include "StreamAddressExtractor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t FAILED_RECEIVE = 0xFF;
constexpr std::uint8_t NOT_RECEIVED_TAIL = 0x80;

// The result list with nothing but the plain substring test.
class PlainResultList final : public ResultList {
public:
    std::string_view WholeText() const override { return text; }
    void AppendLine(std::string_view line) override { text.append(line).append("\r\n"); }

private:
    std::string text;
};

struct ReceivedPacket {
    std::unique_ptr<std::uint8_t[]> bytes; // exactly `size` bytes, so a read past them is caught
    std::size_t size;
    std::int32_t receivedLength;
};

ReceivedPacket NextPacket(Bytes& input)
{
    const std::uint8_t mode = input[0];
    const std::size_t declared = input.size() >= 3 ? std::size_t{input[1]} | std::size_t{input[2]} << 8 : 0;
    input = input.subspan(std::min<std::size_t>(3, input.size()));
    const std::size_t size = std::min(declared, input.size());
    ReceivedPacket packet{std::make_unique<std::uint8_t[]>(size), size, static_cast<std::int32_t>(size)};
    if (size > 0)
        std::memcpy(packet.bytes.get(), input.data(), size);
    input = input.subspan(size);
    if (mode == FAILED_RECEIVE)
        packet.receivedLength = -1;
    else if (mode & NOT_RECEIVED_TAIL)
        packet.receivedLength = static_cast<std::int32_t>(size - std::min<std::size_t>(size, mode & 0x7F));
    return packet;
}

// The TCP payload as the extractor's description defines it, from the three
// header fields, or none when the packet yields nothing before any search.
std::optional<Bytes> ReferencePayload(const ReceivedPacket& packet)
{
    if (packet.receivedLength < 10)
        return std::nullopt;
    const Bytes received(packet.bytes.get(), static_cast<std::size_t>(packet.receivedLength));
    if (received[9] != 6)
        return std::nullopt;
    const std::size_t ipHeader = (received[0] & 0x0Fu) * 4u;
    if (received.size() < ipHeader || received.size() - ipHeader < 13)
        return std::nullopt;
    const Bytes segment = received.subspan(ipHeader);
    const std::size_t tcpHeader = (segment[12] >> 4u) * 4u;
    if (segment.size() <= tcpHeader)
        return std::nullopt;
    return segment.subspan(tcpHeader);
}

// Returns the plain search's cut, so that it is made once per packet.
std::optional<std::string_view> CheckSearches(Bytes payload)
{
    const auto scheme = PlainSchemeSearch(payload);
    FuzzCheck(FindStreamScheme(payload) == scheme, "FindStreamScheme agrees with the plain search");
    for (const auto kind : {SchemeSearchKind::ByColons, SchemeSearchKind::Sse2, SchemeSearchKind::Avx2,
                            SchemeSearchKind::Avx512}) {
        if (CpuHas(kind))
            FuzzCheck(FindStreamSchemeWith(kind, payload) == scheme, "every scheme search kind agrees");
    }
    FuzzCheck(FindMediaExtension(payload) == PlainExtensionSearch(payload),
              "FindMediaExtension agrees with the plain search");
    const auto cut = PlainCut(payload);
    FuzzCheck(CutStreamAddress(payload) == cut, "CutStreamAddress agrees with the plain cut");
    return cut;
}

// The index must answer as the scan does, for the address and for the runs
// inside it that lines of the list may also hold.
void CheckHolds(const MemoryResultList& list, std::string_view address)
{
    FuzzCheck(list.Holds(address) == list.HoldsByScan(address), "Holds answers as HoldsByScan");
    if (address.size() > 1) {
        FuzzCheck(list.Holds(address.substr(1)) == list.HoldsByScan(address.substr(1)),
                  "Holds answers as HoldsByScan without the first byte");
        FuzzCheck(list.Holds(address.substr(0, address.size() - 1)) ==
                      list.HoldsByScan(address.substr(0, address.size() - 1)),
                  "Holds answers as HoldsByScan without the last byte");
    }
}

// A line as the thorough scan lists them, beside the window's: the scheme
// in another letter case and a query after the extension.
std::string ThoroughStyle(std::string_view address)
{
    std::string line(address);
    if (!line.empty())
        line[0] = static_cast<char>(line[0] ^ 0x20);
    return line + "?q=" + std::string(address.substr(0, 5));
}

struct Lists {
    MemoryResultList fromBuffer; // the packet in a buffer with leftovers behind it
    MemoryResultList exact;      // the same packet in a buffer of just its received bytes
    PlainResultList reference;
};

void Decode(const ReceivedPacket& packet, Lists& lists)
{
    // The searches are tried on the payload, or on all the bytes of a packet
    // that has none, which gives them arbitrary bytes all the same.
    const auto payload = ReferencePayload(packet);
    const auto cut = CheckSearches(payload ? *payload : Bytes(packet.bytes.get(), packet.size));
    const auto address = payload ? cut : std::nullopt;
    if (address) {
        CheckHolds(lists.fromBuffer, *address);
        if (!lists.reference.Holds(*address))
            lists.reference.AppendLine(*address);
    }

    FuzzCheck(DecodePacket(packet.bytes.get(), packet.receivedLength, lists.fromBuffer) == 1, "DecodePacket returns 1");
    const std::size_t received = packet.receivedLength < 0 ? 0 : static_cast<std::size_t>(packet.receivedLength);
    const auto exact = std::make_unique<std::uint8_t[]>(received);
    if (received > 0)
        std::memcpy(exact.get(), packet.bytes.get(), received);
    DecodePacket(exact.get(), packet.receivedLength, lists.exact);

    const std::string_view expected = lists.reference.WholeText();
    FuzzCheck(lists.fromBuffer.WholeText() == expected, "the list is the one the plain search builds");
    FuzzCheck(lists.exact.WholeText() == expected, "bytes past the received length take no part");
    if (address) {
        FuzzCheck(lists.fromBuffer.Holds(*address), "the list holds the address just cut");
        const std::string line = ThoroughStyle(*address);
        CheckHolds(lists.fromBuffer, line);
        for (ResultList* list : {static_cast<ResultList*>(&lists.fromBuffer), static_cast<ResultList*>(&lists.exact),
                                 static_cast<ResultList*>(&lists.reference)})
            list->AppendLine(line);
        CheckHolds(lists.fromBuffer, line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Lists lists;
    Bytes input(data, size);
    while (!input.empty())
        Decode(NextPacket(input), lists);
    return 0;
}
