#pragma once

#include "HandshakeReader.h"
#include "RecordDecrypter.h"
#include "RecordReader.h"
#include "TlsHello.h"
#include "TlsSecrets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TlsDirection : std::uint8_t { FromClient, FromServer };

// Why a connection is not decrypted at all. Each is a connection passed
// over; none of its bytes is handed on.
enum class PassedOver : std::uint8_t {
    No,
    NotTls,        // its first record is not a TLS record
    Ssl2,          // an SSL 2 ClientHello
    Ssl3,
    OlderTls,      // TLS 1.0, 1.1, or a version this layer does not know
    NoEncryption,  // a suite that protects integrity only, or nothing
    UnknownSuite,  // a suite not in TlsSuites.cpp, or one of another version
    HelloDamaged,  // a ClientHello or ServerHello that does not hold together, or larger than the bound
};

struct TlsBounds {
    // Bytes of whole records one direction may hold while its secret, or
    // the other direction's hello, has not come (each record counts
    // HeldRecordCost beside its bytes). Past it the direction ends and what
    // it held is dropped, counted. 1 MiB is what a TCP receive window holds.
    std::size_t heldBytesPerDirection = std::size_t{1} << 20;
};

struct TlsCounters {
    std::uint64_t recordsDecrypted = 0;
    std::uint64_t recordsHeld = 0;    // records that waited for a secret or the other hello
    std::uint64_t recordsDropped = 0; // held records dropped at the bound, or when the connection was passed over
    std::uint64_t directionsPastHeldBound = 0;
    std::uint64_t recordsFailed = 0;  // failed the AEAD tag, the MAC or the padding: the direction ends
    std::uint64_t lengthLies = 0;     // a record longer than RecordReader::LongestFragment: the direction ends
    std::uint64_t damagedRecords = 0; // a record header that is not TLS after the first: the direction ends
    std::uint64_t gaps = 0;           // bytes lost: the direction ends there
};

// Decrypts one TLS connection (TLS 1.2, RFC 5246; TLS 1.3, RFC 8446) from
// the bytes of its two directions, each in order, with the secrets a key
// log gave for its client random. Both directions' records are cut out as
// they come, the clear handshake is read (the client random, the version,
// the suite, ALPN, a HelloRetryRequest, encrypt-then-MAC), and each
// direction's protected records are opened in order with keys made from
// those secrets: TLS 1.3's traffic secrets (early data, handshake,
// application, and each KeyUpdate after), TLS 1.2's master secret, a
// resumed session's as any other. Decrypted application data, 0-RTT early
// data included, goes to the sink with its direction, in order; nothing
// that was not decrypted ever does.
//
// A record whose secret, or whose other direction's hello, has not come
// waits, within TlsBounds; KeysChanged looks again. A record that fails its
// check, a gap, a length lie or a damaged header ends that direction, each
// counted, and the other goes on. Connections that cannot be decrypted
// (PassedOver) are passed over whole. The sink must not call back into the
// connection. Memory: each direction holds at most one record being cut
// out (5 + RecordReader::LongestFragment bytes), one handshake message
// being read (HandshakeReader::LongestMessageKept), what waits (TlsBounds),
// and its keys; BytesHeld says how much.
class TlsConnection {
public:
    using DecryptedSink = std::function<void(TlsDirection, std::span<const std::uint8_t>)>;
    static constexpr std::size_t HeldRecordCost = 64;

    TlsConnection(const TlsKeySource& keys, TlsBounds bounds, DecryptedSink sink);
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void Data(TlsDirection direction, std::span<const std::uint8_t> bytes);
    // Bytes were lost in `direction`: its decryption ends there, after
    // what it already holds.
    void Gap(TlsDirection direction);
    // The key source has changed: records that wait for a secret are tried again.
    void KeysChanged();

    // "TLSv1.3 TLS_AES_128_GCM_SHA256" once the ServerHello is read, else empty.
    std::string Protocol() const;
    // The protocol the server chose by ALPN, as it came (not escaped), or empty.
    std::string_view Alpn() const { return alpn; }
    PassedOver PassedOverAs() const { return passedOver; }
    const TlsCounters& Counters() const { return counters; }
    std::size_t BytesHeld() const;
    // Some record waits for a secret or the other direction's hello.
    bool Waiting() const;

private:
    enum class Phase : std::uint8_t { Early, Handshake, Application };
    enum class Step : std::uint8_t { Done, Wait, Stop };

    struct HeldRecord {
        std::uint8_t type;
        std::uint16_t version;
        std::vector<std::uint8_t> fragment;
    };

    struct Direction {
        RecordReader records;
        HandshakeReader handshake;
        std::deque<HeldRecord> held;
        std::size_t heldBytes = 0;
        bool started = false;    // a byte has come
        bool sawRecord = false;
        bool inputEnded = false; // nothing more is read
        bool ended = false;      // nothing more is decrypted
        bool changedCipher = false; // TLS 1.2: after its ChangeCipherSpec
        Phase phase = Phase::Handshake;
        std::optional<RecordDecrypter> decrypter;
        WipedBytes trafficSecret; // TLS 1.3: the one the decrypter's keys came from
        std::vector<std::uint8_t> plain;
    };

    Direction& Of(TlsDirection direction) { return directions[static_cast<std::size_t>(direction)]; }
    const Direction& Of(TlsDirection direction) const { return directions[static_cast<std::size_t>(direction)]; }

    void Arrived(TlsDirection direction, const TlsRecordView& record);
    void Hold(TlsDirection direction, const TlsRecordView& record);
    bool Pump(TlsDirection direction);
    void PumpBoth();
    void End(TlsDirection direction);
    void PassOver(PassedOver reason);
    void ReleaseEnded();

    Step Process(TlsDirection direction, const TlsRecordView& record);
    Step ProcessTls12(TlsDirection direction, const TlsRecordView& record);
    Step ProcessTls13(TlsDirection direction, const TlsRecordView& record);
    Step StartTls12Cipher(TlsDirection direction);
    Step StartTls13Cipher(TlsDirection direction);
    void Deliver(TlsDirection direction, std::uint8_t type);
    void ReadHandshake(TlsDirection direction, std::span<const std::uint8_t> fragment, bool clear);
    void ClientHello(const HandshakeMessage& message);
    void ServerHello(const HandshakeMessage& message);
    void ProtectedMessage(TlsDirection direction, const HandshakeMessage& message);
    void NextPhase(TlsDirection direction, Phase phase);
    const TlsSecrets* Secrets() const;

    const TlsKeySource& keys;
    TlsBounds bounds;
    DecryptedSink sink;
    std::array<Direction, 2> directions;
    std::optional<ClientHelloFields> client;
    std::optional<ServerHelloFields> server; // the ServerHello, not a HelloRetryRequest
    const TlsSuite* suite = nullptr;
    std::string alpn;
    PassedOver passedOver = PassedOver::No;
    TlsCounters counters;
};
