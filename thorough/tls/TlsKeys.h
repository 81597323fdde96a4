#pragma once

#include "TlsSecrets.h"
#include "TlsSuites.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The keys that protect one direction's records. Every derivation is
// OpenSSL's (EVP_KDF "HKDF" and "TLS1-PRF"); none answers when OpenSSL fails.
struct DirectionKeys {
    WipedBytes key;
    WipedBytes iv;     // TLS 1.3 and ChaCha20: 12 bytes; TLS 1.2 GCM: the 4-byte salt; CBC: none
    WipedBytes macKey; // CBC only
};

// HKDF-Expand-Label(secret, label, "", length) (RFC 8446 7.1).
std::optional<WipedBytes> ExpandLabel(std::string_view hash, std::span<const std::uint8_t> secret,
                                      std::string_view label, std::size_t length);

// A TLS 1.3 traffic secret's key and IV (RFC 8446 7.3).
std::optional<DirectionKeys> Tls13KeysOf(const TlsSuite& suite, std::span<const std::uint8_t> trafficSecret);

// The secret after a KeyUpdate: "traffic upd" (RFC 8446 7.2).
std::optional<WipedBytes> NextTrafficSecret(const TlsSuite& suite, std::span<const std::uint8_t> trafficSecret);

struct Tls12Keys {
    DirectionKeys client;
    DirectionKeys server;
};

// TLS 1.2's key block from the master secret (RFC 5246 6.3).
std::optional<Tls12Keys> Tls12KeysOf(const TlsSuite& suite, std::span<const std::uint8_t> masterSecret,
                                     const ClientRandom& clientRandom, std::span<const std::uint8_t, 32> serverRandom);
