#include "RecordDecrypter.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr std::size_t ExplicitNonceBytes = 8; // TLS 1.2 GCM (RFC 5288 3)
constexpr std::size_t CbcBlock = 16;

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

std::size_t TagBytes(RecordProtection protection)
{
    return protection == RecordProtection::Ccm8 ? 8 : 16;
}

bool IsCcm(RecordProtection protection)
{
    return protection == RecordProtection::Ccm || protection == RecordProtection::Ccm8;
}

int Int(std::size_t size)
{
    return static_cast<int>(size);
}

// seq_num, type, version, length (RFC 5246 6.2.3.1, 6.2.3.3)
std::array<std::uint8_t, 13> PseudoHeader(std::uint64_t sequence, std::uint8_t type, std::uint16_t version, std::size_t length)
{
    std::array<std::uint8_t, 13> header{};
    for (std::size_t i = 0; i < 8; ++i)
        header[i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    header[8] = type;
    header[9] = static_cast<std::uint8_t>(version >> 8);
    header[10] = static_cast<std::uint8_t>(version);
    header[11] = static_cast<std::uint8_t>(length >> 8);
    header[12] = static_cast<std::uint8_t>(length);
    return header;
}

} // namespace

RecordDecrypter::RecordDecrypter(const TlsSuite& chosen, DirectionKeys directionKeys, bool isTls13, bool withEncryptThenMac)
    : suite(&chosen), keys(std::move(directionKeys)), tls13(isTls13), encryptThenMac(withEncryptThenMac)
{
}

std::optional<RecordDecrypter> RecordDecrypter::Tls13(const TlsSuite& chosen, DirectionKeys directionKeys)
{
    RecordDecrypter decrypter(chosen, std::move(directionKeys), true, false);
    decrypter.cipher.reset(EVP_CIPHER_fetch(nullptr, std::string(chosen.cipher).c_str(), nullptr));
    if (!decrypter.cipher)
        return std::nullopt;
    return decrypter;
}

std::optional<RecordDecrypter> RecordDecrypter::Tls12(const TlsSuite& chosen, DirectionKeys directionKeys, bool withEncryptThenMac)
{
    RecordDecrypter decrypter(chosen, std::move(directionKeys), false, withEncryptThenMac);
    decrypter.cipher.reset(EVP_CIPHER_fetch(nullptr, std::string(chosen.cipher).c_str(), nullptr));
    const bool cbc = chosen.protection == RecordProtection::Cbc;
    if (cbc)
        decrypter.mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!decrypter.cipher || (cbc && !decrypter.mac))
        return std::nullopt;
    return decrypter;
}

std::optional<std::uint8_t> RecordDecrypter::Open(const TlsRecordView& record, std::vector<std::uint8_t>& plain)
{
    std::optional<std::uint8_t> type;
    if (tls13)
        type = OpenTls13(record, plain);
    else if (suite->protection == RecordProtection::Cbc)
        type = OpenCbc(record, plain);
    else
        type = OpenAead12(record, plain);
    if (type)
        ++sequence;
    return type;
}

// The IV with the sequence number, left-padded to its size, XORed in
// (RFC 8446 5.3, RFC 7905 2).
std::array<std::uint8_t, 12> RecordDecrypter::SequenceNonce() const
{
    std::array<std::uint8_t, 12> nonce{};
    std::copy_n(keys.iv.Bytes().begin(), std::min(nonce.size(), keys.iv.Size()), nonce.begin());
    for (std::size_t i = 0; i < 8; ++i)
        nonce[4 + i] ^= static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    return nonce;
}

std::optional<std::uint8_t> RecordDecrypter::OpenTls13(const TlsRecordView& record, std::vector<std::uint8_t>& plain)
{
    // The additional data is the record's header (RFC 8446 5.2).
    const std::size_t length = record.fragment.size();
    const std::array<std::uint8_t, 5> header{record.type, static_cast<std::uint8_t>(record.version >> 8),
                                             static_cast<std::uint8_t>(record.version),
                                             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    if (!OpenAead(SequenceNonce(), header, record.fragment, plain))
        return std::nullopt;
    while (!plain.empty() && plain.back() == 0)
        plain.pop_back();
    if (plain.empty())
        return std::nullopt; // no content type: unexpected_message
    const std::uint8_t type = plain.back();
    plain.pop_back();
    return type;
}

std::optional<std::uint8_t> RecordDecrypter::OpenAead12(const TlsRecordView& record, std::vector<std::uint8_t>& plain)
{
    const std::size_t tag = TagBytes(suite->protection);
    std::array<std::uint8_t, 12> nonce{};
    std::span<const std::uint8_t> sealed = record.fragment;
    if (suite->protection == RecordProtection::ChaCha20Poly1305) {
        nonce = SequenceNonce();
    } else {
        // salt from the key block, then the record's explicit nonce
        if (sealed.size() < ExplicitNonceBytes)
            return std::nullopt;
        std::copy_n(keys.iv.Bytes().begin(), 4, nonce.begin());
        std::copy_n(sealed.begin(), ExplicitNonceBytes, nonce.begin() + 4);
        sealed = sealed.subspan(ExplicitNonceBytes);
    }
    if (sealed.size() < tag)
        return std::nullopt;
    const auto aad = PseudoHeader(sequence, record.type, record.version, sealed.size() - tag);
    if (!OpenAead(nonce, aad, sealed, plain))
        return std::nullopt;
    return record.type;
}

bool RecordDecrypter::OpenAead(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& plain)
{
    const std::size_t tagBytes = TagBytes(suite->protection);
    if (sealed.size() < tagBytes)
        return false;
    const std::size_t textBytes = sealed.size() - tagBytes;
    const auto tag = sealed.subspan(textBytes);
    const std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    const bool ccm = IsCcm(suite->protection);
    int outLength = 0;
    // CCM wants the tag before the key and the text's length before the
    // additional data (EVP_EncryptInit(3), "CCM Mode").
    bool ok = context && EVP_DecryptInit_ex2(context.get(), cipher.get(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, Int(nonce.size()), nullptr) == 1
        && (!ccm || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, Int(tagBytes),
                                        const_cast<std::uint8_t*>(tag.data())) == 1)
        && EVP_DecryptInit_ex2(context.get(), nullptr, keys.key.Bytes().data(), nonce.data(), nullptr) == 1
        && (!ccm || EVP_DecryptUpdate(context.get(), nullptr, &outLength, nullptr, Int(textBytes)) == 1)
        && EVP_DecryptUpdate(context.get(), nullptr, &outLength, aad.data(), Int(aad.size())) == 1;
    plain.resize(textBytes);
    // An empty text still runs the update, which CCM checks its tag in.
    std::uint8_t empty = 0;
    ok = ok && EVP_DecryptUpdate(context.get(), textBytes > 0 ? plain.data() : &empty, &outLength, sealed.data(), Int(textBytes)) == 1;
    if (ok && !ccm) {
        int finalLength = 0;
        ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, Int(tagBytes), const_cast<std::uint8_t*>(tag.data())) == 1
            && EVP_DecryptFinal_ex(context.get(), plain.data() + outLength, &finalLength) == 1;
    }
    if (!ok)
        plain.clear();
    return ok;
}

std::optional<std::uint8_t> RecordDecrypter::OpenCbc(const TlsRecordView& record, std::vector<std::uint8_t>& plain)
{
    std::span<const std::uint8_t> fragment = record.fragment;
    const std::size_t macBytes = suite->macBytes;
    if (encryptThenMac) {
        // IV, ciphertext, then the MAC over both (RFC 7366 3)
        if (fragment.size() < macBytes)
            return std::nullopt;
        const auto sent = fragment.subspan(fragment.size() - macBytes);
        fragment = fragment.first(fragment.size() - macBytes);
        if (!MacChecks(record.type, record.version, fragment, sent))
            return std::nullopt;
    }
    if (fragment.size() < 2 * CbcBlock || fragment.size() % CbcBlock != 0)
        return std::nullopt;
    const auto iv = fragment.first(CbcBlock);
    const auto text = fragment.subspan(CbcBlock);
    const std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    plain.resize(text.size());
    int outLength = 0;
    const bool ok = context && EVP_DecryptInit_ex2(context.get(), cipher.get(), keys.key.Bytes().data(), iv.data(), nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1
        && EVP_DecryptUpdate(context.get(), plain.data(), &outLength, text.data(), Int(text.size())) == 1
        && static_cast<std::size_t>(outLength) == text.size();
    // padding: padding_length + 1 bytes, each of value padding_length (RFC 5246 6.2.3.2)
    const std::size_t padding = ok ? std::size_t{plain.back()} + 1 : 0;
    const std::size_t after = padding + (encryptThenMac ? 0 : macBytes);
    if (!ok || after > plain.size()
        || !std::all_of(plain.end() - static_cast<std::ptrdiff_t>(padding), plain.end(), [&](std::uint8_t b) { return b == padding - 1; })) {
        plain.clear();
        return std::nullopt;
    }
    plain.resize(plain.size() - padding);
    if (!encryptThenMac) {
        const std::vector<std::uint8_t> sent(plain.end() - static_cast<std::ptrdiff_t>(macBytes), plain.end());
        plain.resize(plain.size() - macBytes);
        if (!MacChecks(record.type, record.version, plain, sent)) {
            plain.clear();
            return std::nullopt;
        }
    }
    return record.type;
}

bool RecordDecrypter::MacChecks(std::uint8_t type, std::uint16_t version, std::span<const std::uint8_t> covered,
                                std::span<const std::uint8_t> sent)
{
    const std::unique_ptr<EVP_MAC_CTX, ContextFree> context(EVP_MAC_CTX_new(mac.get()));
    std::string digest(suite->macHash);
    const std::array params = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0), OSSL_PARAM_construct_end()};
    const auto header = PseudoHeader(sequence, type, version, covered.size());
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> computed{};
    std::size_t computedBytes = 0;
    return context && EVP_MAC_init(context.get(), keys.macKey.Bytes().data(), keys.macKey.Size(), params.data()) == 1
        && EVP_MAC_update(context.get(), header.data(), header.size()) == 1
        && EVP_MAC_update(context.get(), covered.data(), covered.size()) == 1
        && EVP_MAC_final(context.get(), computed.data(), &computedBytes, computed.size()) == 1
        && computedBytes == sent.size() && CRYPTO_memcmp(computed.data(), sent.data(), sent.size()) == 0;
}
