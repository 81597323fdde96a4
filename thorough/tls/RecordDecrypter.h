#pragma once

#include "TlsKeys.h"
#include "TlsSuites.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// One record as it came: its header's fields and its fragment.
struct TlsRecordView {
    std::uint8_t type;
    std::uint16_t version;
    std::span<const std::uint8_t> fragment;
};

// Opens the records of one direction under one set of keys, in order from
// the first protected by them (sequence number 0). Every cipher and MAC is
// OpenSSL's (EVP_CIPHER, EVP_MAC). A record whose tag, MAC or padding does
// not check yields nothing; the caller stops there.
class RecordDecrypter {
public:
    // TLS 1.3 (RFC 8446 5.2, 5.3): the real content type is the last
    // non-zero byte of the plaintext.
    static std::optional<RecordDecrypter> Tls13(const TlsSuite& chosen, DirectionKeys directionKeys);
    // TLS 1.2 (RFC 5246 6.2.3): AEAD (RFC 5288, RFC 7905) or CBC with its
    // MAC over the plaintext or, with encrypt-then-MAC (RFC 7366), over the
    // ciphertext.
    static std::optional<RecordDecrypter> Tls12(const TlsSuite& chosen, DirectionKeys directionKeys, bool withEncryptThenMac);

    // The plaintext into `plain` and its real content type.
    std::optional<std::uint8_t> Open(const TlsRecordView& record, std::vector<std::uint8_t>& plain);

private:
    struct CipherFree {
        void operator()(EVP_CIPHER* fetched) const { EVP_CIPHER_free(fetched); }
    };
    struct MacFree {
        void operator()(EVP_MAC* fetched) const { EVP_MAC_free(fetched); }
    };

    RecordDecrypter(const TlsSuite& chosen, DirectionKeys directionKeys, bool isTls13, bool withEncryptThenMac);

    std::optional<std::uint8_t> OpenTls13(const TlsRecordView& record, std::vector<std::uint8_t>& plain);
    std::optional<std::uint8_t> OpenAead12(const TlsRecordView& record, std::vector<std::uint8_t>& plain);
    std::optional<std::uint8_t> OpenCbc(const TlsRecordView& record, std::vector<std::uint8_t>& plain);
    bool OpenAead(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& plain);
    bool MacChecks(std::uint8_t type, std::uint16_t version, std::span<const std::uint8_t> covered,
                   std::span<const std::uint8_t> mac);
    std::array<std::uint8_t, 12> SequenceNonce() const;

    const TlsSuite* suite;
    DirectionKeys keys;
    bool tls13;
    bool encryptThenMac;
    std::uint64_t sequence = 0;
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher;
    std::unique_ptr<EVP_MAC, MacFree> mac;
};
