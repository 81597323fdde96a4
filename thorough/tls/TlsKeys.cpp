#include "TlsKeys.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Tls13IvBytes = 12;
constexpr std::size_t GcmSaltBytes = 4;        // RFC 5288 3
constexpr std::size_t ChaChaIvBytes = 12;      // RFC 7905 2

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

OSSL_PARAM OctetParam(const char* key, std::span<const std::uint8_t> bytes)
{
    return OSSL_PARAM_construct_octet_string(key, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

// One EVP_KDF run; the context cleanses what it holds when freed.
std::optional<WipedBytes> Derive(const char* algorithm, std::span<OSSL_PARAM> params, std::size_t length)
{
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, algorithm, nullptr));
    if (!kdf)
        return std::nullopt;
    const std::unique_ptr<EVP_KDF_CTX, KdfFree> context(EVP_KDF_CTX_new(kdf.get()));
    WipedBytes out(length);
    if (!context || EVP_KDF_derive(context.get(), out.Bytes().data(), length, params.data()) != 1)
        return std::nullopt;
    return out;
}

std::size_t HashBytes(std::string_view hash)
{
    return hash == "SHA384" ? 48 : 32;
}

// Copies `count` bytes of the key block from `at` on, and moves past them.
WipedBytes Take(const WipedBytes& block, std::size_t& at, std::size_t count)
{
    WipedBytes part(count);
    std::copy_n(block.Bytes().begin() + static_cast<std::ptrdiff_t>(at), count, part.Bytes().begin());
    at += count;
    return part;
}

std::size_t Tls12IvBytes(const TlsSuite& suite)
{
    switch (suite.protection) {
    case RecordProtection::Gcm:
        return GcmSaltBytes;
    case RecordProtection::ChaCha20Poly1305:
        return ChaChaIvBytes;
    default:
        return 0; // CBC records carry their IV (RFC 5246 6.2.3.2)
    }
}

} // namespace

std::optional<WipedBytes> ExpandLabel(std::string_view hash, std::span<const std::uint8_t> secret,
                                      std::string_view label, std::size_t length)
{
    // struct { uint16 length; opaque label<7..255> = "tls13 " + label; opaque context<0..255>; } HkdfLabel
    const std::string fullLabel = "tls13 " + std::string(label);
    std::vector<std::uint8_t> info{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(fullLabel.size())};
    info.insert(info.end(), fullLabel.begin(), fullLabel.end());
    info.push_back(0);
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    std::string digest(hash);
    std::array params = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
        OctetParam(OSSL_KDF_PARAM_KEY, secret),
        OctetParam(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    return Derive("HKDF", params, length);
}

std::optional<DirectionKeys> Tls13KeysOf(const TlsSuite& suite, std::span<const std::uint8_t> trafficSecret)
{
    auto key = ExpandLabel(suite.hash, trafficSecret, "key", suite.keyBytes);
    auto iv = ExpandLabel(suite.hash, trafficSecret, "iv", Tls13IvBytes);
    if (!key || !iv)
        return std::nullopt;
    return DirectionKeys{std::move(*key), std::move(*iv), {}};
}

std::optional<WipedBytes> NextTrafficSecret(const TlsSuite& suite, std::span<const std::uint8_t> trafficSecret)
{
    return ExpandLabel(suite.hash, trafficSecret, "traffic upd", HashBytes(suite.hash));
}

std::optional<Tls12Keys> Tls12KeysOf(const TlsSuite& suite, std::span<const std::uint8_t> masterSecret,
                                     const ClientRandom& clientRandom, std::span<const std::uint8_t, 32> serverRandom)
{
    // seed = "key expansion" + server_random + client_random
    static constexpr std::string_view Label = "key expansion";
    std::array<std::uint8_t, Label.size() + 2 * 32> seed{};
    const auto afterLabel = std::copy(Label.begin(), Label.end(), seed.begin());
    std::copy(clientRandom.begin(), clientRandom.end(),
              std::copy(serverRandom.begin(), serverRandom.end(), afterLabel));
    const std::size_t ivBytes = Tls12IvBytes(suite);
    const std::size_t length = 2 * (suite.macBytes + suite.keyBytes + ivBytes);
    std::string digest(suite.hash);
    std::array params = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
        OctetParam(OSSL_KDF_PARAM_SECRET, masterSecret),
        OctetParam(OSSL_KDF_PARAM_SEED, seed),
        OSSL_PARAM_construct_end(),
    };
    const auto block = Derive("TLS1-PRF", params, length);
    if (!block)
        return std::nullopt;
    // client MAC, server MAC, client key, server key, client IV, server IV
    std::size_t at = 0;
    Tls12Keys keys;
    keys.client.macKey = Take(*block, at, suite.macBytes);
    keys.server.macKey = Take(*block, at, suite.macBytes);
    keys.client.key = Take(*block, at, suite.keyBytes);
    keys.server.key = Take(*block, at, suite.keyBytes);
    keys.client.iv = Take(*block, at, ivBytes);
    keys.server.iv = Take(*block, at, ivBytes);
    return keys;
}
