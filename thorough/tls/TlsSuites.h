#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How a suite protects its records.
enum class RecordProtection : std::uint8_t {
    Gcm,              // AES-GCM, a 16-byte tag (RFC 5288, RFC 8446)
    Ccm,              // AES-CCM, a 16-byte tag (RFC 8446 B.4)
    Ccm8,             // AES-CCM, an 8-byte tag
    ChaCha20Poly1305, // RFC 7905, RFC 8446
    Cbc,              // AES-CBC with an HMAC (RFC 5246 6.2.3.2, RFC 7366)
    None,             // integrity only or nothing: never decrypted
};

// A cipher suite this layer decrypts, or knows it cannot. The names are
// the IANA registry's; the algorithm names are OpenSSL's, for fetching.
struct TlsSuite {
    std::uint16_t id;
    std::string_view name;
    bool tls13;
    RecordProtection protection;
    std::string_view cipher;   // EVP_CIPHER name
    std::size_t keyBytes;
    std::string_view hash;     // of the PRF (TLS 1.2) or HKDF (TLS 1.3)
    std::string_view macHash;  // CBC suites' HMAC, else empty
    std::size_t macBytes;
};

// The suite of that number, or none for a suite not in the table.
const TlsSuite* SuiteOf(std::uint16_t id);
