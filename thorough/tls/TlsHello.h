#pragma once

#include "TlsSecrets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What the clear handshake tells the decryption (RFC 8446 4.1, 4.2; RFC
// 5246 7.4.1): each reader takes a message's body and answers none when it
// does not hold together. Every length is checked before it is used.
namespace TlsVersion {
inline constexpr std::uint16_t Ssl3 = 0x0300;
inline constexpr std::uint16_t Tls12 = 0x0303;
inline constexpr std::uint16_t Tls13 = 0x0304;
} // namespace TlsVersion

struct ClientHelloFields {
    ClientRandom random{};
    bool offersEarlyData = false; // early_data (RFC 8446 4.2.10)
};

struct ServerHelloFields {
    std::array<std::uint8_t, 32> random{};
    std::uint16_t version = 0; // supported_versions' choice, else the legacy field
    std::uint16_t suite = 0;
    bool retryRequest = false;   // a HelloRetryRequest (RFC 8446 4.1.3)
    bool encryptThenMac = false; // RFC 7366
    std::string alpn;            // TLS 1.2's choice (RFC 7301); TLS 1.3 puts it in EncryptedExtensions
};

struct EncryptedExtensionsFields {
    std::string alpn;
    bool acceptsEarlyData = false;
};

std::optional<ClientHelloFields> ReadClientHello(std::span<const std::uint8_t> body);
std::optional<ServerHelloFields> ReadServerHello(std::span<const std::uint8_t> body);
std::optional<EncryptedExtensionsFields> ReadEncryptedExtensions(std::span<const std::uint8_t> body);
