#include "SecretStore.h"

#include <utility>

void SecretStore::Add(SecretKind kind, const ClientRandom& clientRandom, WipedBytes secret)
{
    auto [entry, added] = byRandom.try_emplace(clientRandom);
    entry->second.Of(kind) = std::move(secret);
    ++changes;
    if (!added)
        return;
    order.push_back(clientRandom);
    if (order.size() > bound)
        DropOldest();
}

const TlsSecrets* SecretStore::SecretsFor(const ClientRandom& clientRandom) const
{
    const auto entry = byRandom.find(clientRandom);
    return entry == byRandom.end() ? nullptr : &entry->second;
}

void SecretStore::DropOldest()
{
    byRandom.erase(order.front());
    order.pop_front();
    ++dropped;
}
