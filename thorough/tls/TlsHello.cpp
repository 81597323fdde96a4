#include "TlsHello.h"

#include "ByteView.h"

#include <algorithm>
#include <functional>

namespace {

namespace Extension {
constexpr std::uint16_t Alpn = 0x0010;              // RFC 7301
constexpr std::uint16_t EncryptThenMac = 0x0016;    // RFC 7366
constexpr std::uint16_t EarlyData = 0x002a;         // RFC 8446 4.2.10
constexpr std::uint16_t SupportedVersions = 0x002b; // RFC 8446 4.2.1
} // namespace Extension

// SHA-256 of "HelloRetryRequest", a HelloRetryRequest's random (RFC 8446 4.1.3).
constexpr std::array<std::uint8_t, 32> RetryRequestRandom = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

constexpr std::size_t RandomBytes = 32;

// Reads a message's fields in order, each through the view's checks; once
// one is missing every later read fails too.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : view(bytes) {}

    std::optional<std::uint16_t> U16()
    {
        const auto value = view.BigEndian16(at);
        at += 2;
        return value;
    }
    std::optional<ByteView> Take(std::size_t count)
    {
        const auto part = view.Sub(at, count);
        at += count;
        return part;
    }
    // A vector with a length field of `lengthBytes` bytes (RFC 8446 3.4).
    std::optional<ByteView> Vector(std::size_t lengthBytes)
    {
        std::optional<std::size_t> length = view.BigEndian16(at);
        if (lengthBytes == 1)
            length = view.U8(at);
        at += lengthBytes;
        return length ? Take(*length) : std::nullopt;
    }
    bool AtEnd() const { return at == view.Size(); }

private:
    ByteView view;
    std::size_t at = 0;
};

using ExtensionSink = std::function<bool(std::uint16_t type, ByteView data)>;

// Every extension in turn; false when they do not fill their block exactly
// or `sink` refuses one. A hello without extensions has an empty block.
bool ReadExtensions(Cursor& cursor, const ExtensionSink& sink)
{
    if (cursor.AtEnd())
        return true;
    const auto block = cursor.Vector(2);
    if (!block || !cursor.AtEnd())
        return false;
    Cursor extensions(block->Bytes());
    while (!extensions.AtEnd()) {
        const auto type = extensions.U16();
        const auto data = extensions.Vector(2);
        if (!type || !data || !sink(*type, *data))
            return false;
    }
    return true;
}

// The one protocol a server chose: a list holding one name (RFC 7301 3.1).
std::optional<std::string> ChosenProtocol(ByteView data)
{
    Cursor cursor(data.Bytes());
    const auto list = cursor.Vector(2);
    if (!list || !cursor.AtEnd())
        return std::nullopt;
    Cursor names(list->Bytes());
    const auto name = names.Vector(1);
    if (!name || name->Size() == 0 || !names.AtEnd())
        return std::nullopt;
    return std::string(name->Bytes().begin(), name->Bytes().end());
}

} // namespace

std::optional<ClientHelloFields> ReadClientHello(std::span<const std::uint8_t> body)
{
    Cursor cursor(body);
    ClientHelloFields fields;
    const auto version = cursor.U16();
    const auto random = cursor.Take(RandomBytes);
    const auto sessionId = cursor.Vector(1);
    const auto suites = cursor.Vector(2);
    const auto compression = cursor.Vector(1);
    if (!version || !random || !sessionId || !suites || !compression)
        return std::nullopt;
    std::copy_n(random->Bytes().begin(), RandomBytes, fields.random.begin());
    const bool whole = ReadExtensions(cursor, [&](std::uint16_t type, ByteView) {
        fields.offersEarlyData = fields.offersEarlyData || type == Extension::EarlyData;
        return true;
    });
    if (!whole)
        return std::nullopt;
    return fields;
}

std::optional<ServerHelloFields> ReadServerHello(std::span<const std::uint8_t> body)
{
    Cursor cursor(body);
    ServerHelloFields fields;
    const auto version = cursor.U16();
    const auto random = cursor.Take(RandomBytes);
    const auto sessionId = cursor.Vector(1);
    const auto suite = cursor.U16();
    const auto compression = cursor.Take(1);
    if (!version || !random || !sessionId || !suite || !compression)
        return std::nullopt;
    std::copy_n(random->Bytes().begin(), RandomBytes, fields.random.begin());
    fields.version = *version;
    fields.suite = *suite;
    fields.retryRequest = fields.random == RetryRequestRandom;
    const bool whole = ReadExtensions(cursor, [&](std::uint16_t type, ByteView data) {
        if (type == Extension::SupportedVersions) {
            const auto chosen = data.BigEndian16(0);
            if (!chosen || data.Size() != 2)
                return false;
            fields.version = *chosen;
        } else if (type == Extension::EncryptThenMac) {
            fields.encryptThenMac = true;
        } else if (type == Extension::Alpn) {
            auto protocol = ChosenProtocol(data);
            if (!protocol)
                return false;
            fields.alpn = std::move(*protocol);
        }
        return true;
    });
    if (!whole)
        return std::nullopt;
    return fields;
}

std::optional<EncryptedExtensionsFields> ReadEncryptedExtensions(std::span<const std::uint8_t> body)
{
    Cursor cursor(body);
    EncryptedExtensionsFields fields;
    const bool whole = ReadExtensions(cursor, [&](std::uint16_t type, ByteView data) {
        if (type == Extension::EarlyData) {
            fields.acceptsEarlyData = true;
        } else if (type == Extension::Alpn) {
            auto protocol = ChosenProtocol(data);
            if (!protocol)
                return false;
            fields.alpn = std::move(*protocol);
        }
        return true;
    });
    // EncryptedExtensions is nothing but an extensions block, which it must have.
    if (!whole || body.empty())
        return std::nullopt;
    return fields;
}
