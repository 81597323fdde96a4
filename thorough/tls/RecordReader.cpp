#include "RecordReader.h"

#include <algorithm>

namespace {

constexpr std::uint8_t FirstContentType = 20; // change_cipher_spec
constexpr std::uint8_t LastContentType = 24;  // heartbeat (RFC 6520)

} // namespace

RecordReader::Status RecordReader::Feed(std::span<const std::uint8_t> bytes, const RecordSink& sink)
{
    while (status == Status::Reading && !bytes.empty()) {
        if (headerHeld < HeaderBytes) {
            const std::size_t taken = std::min(HeaderBytes - headerHeld, bytes.size());
            std::copy_n(bytes.begin(), taken, header.begin() + static_cast<std::ptrdiff_t>(headerHeld));
            headerHeld += taken;
            bytes = bytes.subspan(taken);
            if (headerHeld < HeaderBytes || (status = ReadHeader()) != Status::Reading)
                continue;
        }
        const TlsRecordView view{header[0], static_cast<std::uint16_t>(header[1] << 8 | header[2]), {}};
        if (body.empty() && bytes.size() >= length) {
            sink({view.type, view.version, bytes.first(length)});
            bytes = bytes.subspan(length);
            headerHeld = 0;
            continue;
        }
        if (body.empty())
            body.reserve(length);
        const std::size_t taken = std::min(length - body.size(), bytes.size());
        body.insert(body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        if (body.size() < length)
            continue;
        sink({view.type, view.version, body});
        body.clear();
        body.shrink_to_fit();
        headerHeld = 0;
    }
    return status;
}

RecordReader::Status RecordReader::ReadHeader()
{
    length = std::size_t{header[3]} << 8 | header[4];
    if (header[0] < FirstContentType || header[0] > LastContentType || header[1] != 3)
        return Status::NotTls;
    if (length > LongestFragment)
        return Status::LengthLie;
    return Status::Reading;
}
