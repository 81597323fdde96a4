#pragma once

#include "TlsSecrets.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>

// The key log's secrets by client random, for the connections to look up.
// Bounded: it keeps the secrets of at most `connections` client randoms
// (each costs at most about 600 bytes: six secrets of up to 48 bytes with
// the allocator's overhead, its map node and its place in the order), and
// past that the client random first seen longest ago is dropped with all
// its secrets, and counted. A secret given again for a client random
// replaces the one held. Dropped and replaced secrets are wiped.
class SecretStore final : public TlsKeySource {
public:
    static constexpr std::size_t DefaultConnections = 65536;

    explicit SecretStore(std::size_t connections = DefaultConnections) : bound(connections) {}

    // `secret` is taken (moved from); nothing of it is copied.
    void Add(SecretKind kind, const ClientRandom& clientRandom, WipedBytes secret);
    const TlsSecrets* SecretsFor(const ClientRandom& clientRandom) const override;

    std::size_t Connections() const { return byRandom.size(); }
    std::uint64_t Dropped() const { return dropped; }
    // Grows with every secret added: a connection that waits for a secret
    // need look again only when it has changed.
    std::uint64_t Changes() const { return changes; }

private:
    void DropOldest();

    std::size_t bound;
    std::map<ClientRandom, TlsSecrets> byRandom;
    std::deque<ClientRandom> order; // each held random once, first seen first
    std::uint64_t dropped = 0;
    std::uint64_t changes = 0;
};
