#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Real TLS made by OpenSSL itself, in memory: a client and a server over
// memory BIOs, with everything each writes kept as it went on the wire and
// the client's NSS key log lines (SSL_CTX_set_keylog_callback). For the
// tests of the TLS layer, and the engine's and fuzzing's later.

enum class TlsEnd { Client, Server };

struct TlsSettings {
    int version = TLS1_3_VERSION;       // the only version either end speaks
    std::string tls13Suites;            // SSL_CTX_set_ciphersuites, when set
    std::string tls12Ciphers;           // SSL_CTX_set_cipher_list, when set
    bool encryptThenMac = true;         // the client offers encrypt-then-MAC
    std::string clientGroups;           // SSL_CTX_set1_groups_list, when set
    std::string serverGroups;
    std::string clientAlpn;             // ALPN's wire form: length-prefixed names
    std::string serverAlpn;             // the server's choices, in its order
    std::uint32_t maxEarlyData = 0;     // the server takes 0-RTT data up to this
};

// The two ends' contexts, shared by the connections made with them, so that
// a later connection can resume an earlier one's session.
class TlsEnds {
public:
    explicit TlsEnds(const TlsSettings& settings);
    TlsEnds(const TlsEnds&) = delete;
    TlsEnds& operator=(const TlsEnds&) = delete;
    ~TlsEnds();

    SSL_CTX* Client() const { return client; }
    SSL_CTX* Server() const { return server; }
    // Every key log line the client wrote, each with its LF.
    std::string keyLog;

private:
    SSL_CTX* client = nullptr;
    SSL_CTX* server = nullptr;
    std::string serverAlpn;
};

class TlsPair {
public:
    // `resume`: a session of an earlier connection to resume, or null.
    explicit TlsPair(TlsEnds& ends, SSL_SESSION* resume = nullptr);
    TlsPair(const TlsPair&) = delete;
    TlsPair& operator=(const TlsPair&) = delete;
    ~TlsPair();

    bool Handshake();
    // 0-RTT: the client's first flight with `text` as early data, the server
    // reading it, then the rest of the handshake. The text the server read.
    std::string EarlyData(std::string_view text);
    bool Write(TlsEnd end, std::string_view text);
    // All the other end has sent that `end` can read now.
    std::string Read(TlsEnd end);
    bool KeyUpdate(TlsEnd end);
    // The client's session, after the server's tickets were read.
    SSL_SESSION* Session();
    bool Resumed() const;
    bool EarlyDataAccepted() const;

    // Everything each end wrote, in order.
    const std::vector<std::uint8_t>& Wire(TlsEnd end) const { return wire[static_cast<std::size_t>(end)]; }

private:
    SSL* Of(TlsEnd end) const { return end == TlsEnd::Client ? client : server; }
    void Carry();

    SSL* client = nullptr;
    SSL* server = nullptr;
    std::array<std::vector<std::uint8_t>, 2> wire;
    SSL_SESSION* session = nullptr;
};
