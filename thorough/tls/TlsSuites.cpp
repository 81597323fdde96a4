#include "TlsSuites.h"

#include <algorithm>
#include <array>

namespace {

using enum RecordProtection;

// TLS 1.2's PRF is SHA-256 unless the suite names SHA-384 (RFC 5246 5,
// RFC 5289 3); the CBC suites named SHA take HMAC-SHA1 for their records.
constexpr std::array Suites = {
    // TLS 1.3 (RFC 8446 B.4)
    TlsSuite{0x1301, "TLS_AES_128_GCM_SHA256", true, Gcm, "AES-128-GCM", 16, "SHA256", "", 0},
    TlsSuite{0x1302, "TLS_AES_256_GCM_SHA384", true, Gcm, "AES-256-GCM", 32, "SHA384", "", 0},
    TlsSuite{0x1303, "TLS_CHACHA20_POLY1305_SHA256", true, ChaCha20Poly1305, "ChaCha20-Poly1305", 32, "SHA256", "", 0},
    TlsSuite{0x1304, "TLS_AES_128_CCM_SHA256", true, Ccm, "AES-128-CCM", 16, "SHA256", "", 0},
    TlsSuite{0x1305, "TLS_AES_128_CCM_8_SHA256", true, Ccm8, "AES-128-CCM", 16, "SHA256", "", 0},
    TlsSuite{0xC0B4, "TLS_SHA256_SHA256", true, None, "", 0, "SHA256", "", 0},
    TlsSuite{0xC0B5, "TLS_SHA384_SHA384", true, None, "", 0, "SHA384", "", 0},
    // TLS 1.2 AEAD (RFC 5288, RFC 5289, RFC 7905)
    TlsSuite{0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", false, Gcm, "AES-128-GCM", 16, "SHA256", "", 0},
    TlsSuite{0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", false, Gcm, "AES-256-GCM", 32, "SHA384", "", 0},
    TlsSuite{0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", false, Gcm, "AES-128-GCM", 16, "SHA256", "", 0},
    TlsSuite{0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", false, Gcm, "AES-256-GCM", 32, "SHA384", "", 0},
    TlsSuite{0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", false, Gcm, "AES-128-GCM", 16, "SHA256", "", 0},
    TlsSuite{0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", false, Gcm, "AES-256-GCM", 32, "SHA384", "", 0},
    TlsSuite{0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", false, Gcm, "AES-128-GCM", 16, "SHA256", "", 0},
    TlsSuite{0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", false, Gcm, "AES-256-GCM", 32, "SHA384", "", 0},
    TlsSuite{0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false, ChaCha20Poly1305, "ChaCha20-Poly1305", 32, "SHA256", "", 0},
    TlsSuite{0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", false, ChaCha20Poly1305, "ChaCha20-Poly1305", 32, "SHA256", "", 0},
    TlsSuite{0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false, ChaCha20Poly1305, "ChaCha20-Poly1305", 32, "SHA256", "", 0},
    // TLS 1.2 CBC (RFC 5246 A.5, RFC 4492, RFC 5289)
    TlsSuite{0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA1", 20},
    TlsSuite{0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", false, Cbc, "AES-256-CBC", 32, "SHA256", "SHA1", 20},
    TlsSuite{0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA256", 32},
    TlsSuite{0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", false, Cbc, "AES-256-CBC", 32, "SHA256", "SHA256", 32},
    TlsSuite{0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA1", 20},
    TlsSuite{0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", false, Cbc, "AES-256-CBC", 32, "SHA256", "SHA1", 20},
    TlsSuite{0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA256", 32},
    TlsSuite{0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", false, Cbc, "AES-256-CBC", 32, "SHA256", "SHA256", 32},
    TlsSuite{0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA1", 20},
    TlsSuite{0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", false, Cbc, "AES-256-CBC", 32, "SHA256", "SHA1", 20},
    TlsSuite{0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA1", 20},
    TlsSuite{0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", false, Cbc, "AES-256-CBC", 32, "SHA256", "SHA1", 20},
    TlsSuite{0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA256", 32},
    TlsSuite{0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", false, Cbc, "AES-256-CBC", 32, "SHA384", "SHA384", 48},
    TlsSuite{0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", false, Cbc, "AES-128-CBC", 16, "SHA256", "SHA256", 32},
    TlsSuite{0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", false, Cbc, "AES-256-CBC", 32, "SHA384", "SHA384", 48},
    // Without encryption (RFC 5246 A.5, RFC 4492)
    TlsSuite{0x0001, "TLS_RSA_WITH_NULL_MD5", false, None, "", 0, "SHA256", "", 0},
    TlsSuite{0x0002, "TLS_RSA_WITH_NULL_SHA", false, None, "", 0, "SHA256", "", 0},
    TlsSuite{0x003B, "TLS_RSA_WITH_NULL_SHA256", false, None, "", 0, "SHA256", "", 0},
    TlsSuite{0xC006, "TLS_ECDHE_ECDSA_WITH_NULL_SHA", false, None, "", 0, "SHA256", "", 0},
    TlsSuite{0xC010, "TLS_ECDHE_RSA_WITH_NULL_SHA", false, None, "", 0, "SHA256", "", 0},
};

} // namespace

const TlsSuite* SuiteOf(std::uint16_t id)
{
    const auto suite = std::find_if(Suites.begin(), Suites.end(), [&](const TlsSuite& s) { return s.id == id; });
    return suite == Suites.end() ? nullptr : &*suite;
}
