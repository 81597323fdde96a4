// The TLS layer on arbitrary traffic with the key log that came with it,
// under small and large bounds: nothing crashes or leaks, a connection
// keeps no more than its bounds allow, and nothing is handed out from a
// connection that was passed over.

#include "FuzzCheck.h"
#include "HandshakeReader.h"
#include "KeyLogParser.h"
#include "RecordReader.h"
#include "SecretStore.h"
#include "TlsConnection.h"
#include "TlsFuzz.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using Bytes = std::span<const std::uint8_t>;

std::size_t Size(Bytes& input)
{
    const std::size_t size = std::size_t{input[0]} | std::size_t{input[1]} << 8;
    input = input.subspan(2);
    return size;
}

Bytes Take(Bytes& input, std::size_t size)
{
    const Bytes taken = input.first(std::min(size, input.size()));
    input = input.subspan(taken.size());
    return taken;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace TlsFuzzInput;
    Bytes input(data, size);
    if (input.size() < 3)
        return 0;
    const TlsBounds bounds{.heldBytesPerDirection = (input[0] & 1u) != 0 ? std::size_t{1} << 20 : 2048};
    input = input.subspan(1);
    const Bytes keyLog = Take(input, Size(input));
    SecretStore store(4);
    KeyLogParser parser(store);
    parser.Feed(keyLog);
    parser.EndOfText();
    const TlsConnection* watched = nullptr;
    TlsConnection connection(store, bounds, [&](TlsDirection, std::span<const std::uint8_t> bytes) {
        FuzzCheck(!bytes.empty(), "nothing empty is handed out");
        FuzzCheck(watched->PassedOverAs() == PassedOver::No, "a connection passed over hands out nothing");
    });
    watched = &connection;
    // Per direction: a record being cut out, one being opened, a handshake
    // message, and what waits.
    const std::size_t most = sizeof(TlsConnection)
        + 2 * (2 * RecordReader::LongestFragment + HandshakeReader::LongestMessageKept + bounds.heldBytesPerDirection);
    while (input.size() >= 3) {
        const std::uint8_t flags = input[0];
        input = input.subspan(1);
        const Bytes piece = Take(input, Size(input));
        const auto direction = (flags & FromServer) != 0 ? TlsDirection::FromServer : TlsDirection::FromClient;
        if ((flags & Gap) != 0)
            connection.Gap(direction);
        connection.Data(direction, piece);
        if ((flags & KeysChanged) != 0)
            connection.KeysChanged();
        FuzzCheck(connection.BytesHeld() <= most, "a connection keeps no more than its bounds");
    }
    return 0;
}
