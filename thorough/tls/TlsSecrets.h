#pragma once

#include "WipedBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The secrets a browser's key log gives for one connection, found by the
// ClientHello's random (RFC 8446 4.1.2, RFC 5246 7.4.1.2).
enum class SecretKind : std::uint8_t {
    MasterSecret,            // CLIENT_RANDOM: TLS 1.2's master secret
    ClientHandshakeTraffic,  // TLS 1.3 (RFC 8446 7.1)
    ServerHandshakeTraffic,
    ClientApplicationTraffic, // CLIENT_TRAFFIC_SECRET_0
    ServerApplicationTraffic, // SERVER_TRAFFIC_SECRET_0
    ClientEarlyTraffic,
};
inline constexpr std::size_t SecretKinds = 6;

inline constexpr std::size_t ClientRandomSize = 32;
using ClientRandom = std::array<std::uint8_t, ClientRandomSize>;

struct TlsSecrets {
    // Empty where the key log has not given that one.
    std::array<WipedBytes, SecretKinds> secrets;

    const WipedBytes& Of(SecretKind kind) const { return secrets[static_cast<std::size_t>(kind)]; }
    WipedBytes& Of(SecretKind kind) { return secrets[static_cast<std::size_t>(kind)]; }
};

// Where a connection asks for its secrets. The answer stays valid until the
// source is next changed (a key log line added, a connection's secrets
// dropped to stay under its bound).
class TlsKeySource {
public:
    virtual const TlsSecrets* SecretsFor(const ClientRandom& clientRandom) const = 0;

protected:
    ~TlsKeySource() = default;
};
