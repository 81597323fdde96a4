#include "HandshakeReader.h"

#include <algorithm>

namespace {

bool IsRead(std::uint8_t type)
{
    using namespace HandshakeType;
    return type == ClientHello || type == ServerHello || type == EndOfEarlyData || type == EncryptedExtensions
        || type == Finished || type == KeyUpdate;
}

} // namespace

void HandshakeReader::Feed(std::span<const std::uint8_t> fragment, const MessageSink& sink)
{
    while (!fragment.empty()) {
        if (headerHeld < header.size()) {
            const std::size_t taken = std::min(header.size() - headerHeld, fragment.size());
            std::copy_n(fragment.begin(), taken, header.begin() + static_cast<std::ptrdiff_t>(headerHeld));
            headerHeld += taken;
            fragment = fragment.subspan(taken);
            if (headerHeld < header.size())
                return;
            // msg_type, then a 24-bit length
            remaining = std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 | header[3];
            keeping = IsRead(header[0]) && remaining <= LongestMessageKept;
        }
        const std::size_t taken = std::min(remaining, fragment.size());
        if (keeping)
            body.insert(body.end(), fragment.begin(), fragment.begin() + static_cast<std::ptrdiff_t>(taken));
        fragment = fragment.subspan(taken);
        remaining -= taken;
        if (remaining > 0)
            return;
        sink({header[0], keeping, body});
        body.clear();
        body.shrink_to_fit();
        headerHeld = 0;
    }
}
