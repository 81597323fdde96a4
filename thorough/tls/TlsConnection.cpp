#include "TlsConnection.h"

#include <algorithm>
#include <utility>

namespace {

namespace ContentType {
constexpr std::uint8_t ChangeCipherSpec = 20;
constexpr std::uint8_t Handshake = 22;
constexpr std::uint8_t ApplicationData = 23;
} // namespace ContentType

// An SSL 2 ClientHello starts with a two-byte length whose high bit is set
// (RFC 6101 E.2); no TLS record's first byte, a content type, has it.
constexpr std::uint8_t Ssl2LengthBit = 0x80;

WipedBytes CopyOf(const WipedBytes& secret)
{
    WipedBytes copy(secret.Size());
    std::copy(secret.Bytes().begin(), secret.Bytes().end(), copy.Bytes().begin());
    return copy;
}

} // namespace

TlsConnection::TlsConnection(const TlsKeySource& keySource, TlsBounds limits, DecryptedSink decrypted)
    : keys(keySource), bounds(limits), sink(std::move(decrypted))
{
}

void TlsConnection::Data(TlsDirection direction, std::span<const std::uint8_t> bytes)
{
    Direction& side = Of(direction);
    if (passedOver != PassedOver::No || side.inputEnded || bytes.empty())
        return;
    if (!side.started && direction == TlsDirection::FromClient && (bytes[0] & Ssl2LengthBit) != 0) {
        PassOver(PassedOver::Ssl2);
        ReleaseEnded();
        return;
    }
    side.started = true;
    const auto status = side.records.Feed(bytes, [&](const TlsRecordView& record) { Arrived(direction, record); });
    if (status == RecordReader::Status::NotTls && !side.sawRecord)
        PassOver(PassedOver::NotTls);
    else if (status != RecordReader::Status::Reading) {
        ++(status == RecordReader::Status::LengthLie ? counters.lengthLies : counters.damagedRecords);
        side.inputEnded = true;
    }
    PumpBoth();
    ReleaseEnded();
}

void TlsConnection::Gap(TlsDirection direction)
{
    Direction& side = Of(direction);
    if (passedOver != PassedOver::No || side.inputEnded)
        return;
    ++counters.gaps;
    side.inputEnded = true;
}

void TlsConnection::KeysChanged()
{
    PumpBoth();
    ReleaseEnded();
}

std::string TlsConnection::Protocol() const
{
    if (!server || suite == nullptr)
        return {};
    return std::string(suite->tls13 ? "TLSv1.3 " : "TLSv1.2 ") + std::string(suite->name);
}

std::size_t TlsConnection::BytesHeld() const
{
    std::size_t held = sizeof(*this);
    for (const Direction& side : directions)
        held += side.records.BytesHeld() + side.handshake.BytesHeld() + side.heldBytes + side.plain.capacity();
    return held;
}

bool TlsConnection::Waiting() const
{
    return std::any_of(directions.begin(), directions.end(), [](const Direction& side) { return !side.held.empty(); });
}

void TlsConnection::Arrived(TlsDirection direction, const TlsRecordView& record)
{
    Direction& side = Of(direction);
    side.sawRecord = true;
    if (side.ended || passedOver != PassedOver::No)
        return;
    if (!side.held.empty()) {
        Hold(direction, record);
        return;
    }
    switch (Process(direction, record)) {
    case Step::Done:
        break;
    case Step::Wait:
        Hold(direction, record);
        break;
    case Step::Stop:
        End(direction);
        break;
    }
}

void TlsConnection::Hold(TlsDirection direction, const TlsRecordView& record)
{
    Direction& side = Of(direction);
    const std::size_t cost = record.fragment.size() + HeldRecordCost;
    if (cost > bounds.heldBytesPerDirection || side.heldBytes > bounds.heldBytesPerDirection - cost) {
        ++counters.directionsPastHeldBound;
        ++counters.recordsDropped;
        End(direction); // what it held is dropped and counted by ReleaseEnded
        return;
    }
    side.held.push_back({record.type, record.version, {record.fragment.begin(), record.fragment.end()}});
    side.heldBytes += cost;
    ++counters.recordsHeld;
}

// Opens what waits in `direction` until a record must wait again; true
// when any record was taken.
bool TlsConnection::Pump(TlsDirection direction)
{
    Direction& side = Of(direction);
    bool progressed = false;
    while (!side.held.empty() && !side.ended && passedOver == PassedOver::No) {
        const HeldRecord& front = side.held.front();
        const Step step = Process(direction, {front.type, front.version, front.fragment});
        if (step == Step::Wait)
            break;
        progressed = true;
        if (step == Step::Stop) {
            End(direction);
            break;
        }
        side.heldBytes -= side.held.front().fragment.size() + HeldRecordCost;
        side.held.pop_front();
    }
    return progressed;
}

// A record taken in one direction may be what the other waits for.
void TlsConnection::PumpBoth()
{
    bool progressed = true;
    while (progressed) {
        const bool fromClient = Pump(TlsDirection::FromClient);
        const bool fromServer = Pump(TlsDirection::FromServer);
        progressed = fromClient || fromServer;
    }
}

// Only marks the direction: a record being read may lie in what it holds,
// which ReleaseEnded frees once the record is done with.
void TlsConnection::End(TlsDirection direction)
{
    Direction& side = Of(direction);
    side.ended = true;
    side.inputEnded = true;
}

void TlsConnection::PassOver(PassedOver reason)
{
    passedOver = reason;
    End(TlsDirection::FromClient);
    End(TlsDirection::FromServer);
}

void TlsConnection::ReleaseEnded()
{
    for (Direction& side : directions) {
        if (!side.ended)
            continue;
        counters.recordsDropped += side.held.size();
        side.held.clear();
        side.heldBytes = 0;
        side.decrypter.reset();
        side.trafficSecret = WipedBytes();
        side.plain = {};
    }
}

const TlsSecrets* TlsConnection::Secrets() const
{
    return client ? keys.SecretsFor(client->random) : nullptr;
}

TlsConnection::Step TlsConnection::Process(TlsDirection direction, const TlsRecordView& record)
{
    const bool fromClient = direction == TlsDirection::FromClient;
    // Before its hello a direction is clear; after it, the client's records
    // wait for the server's to know how they are protected.
    if ((fromClient && !client) || (!fromClient && !server)) {
        if (record.type == ContentType::Handshake)
            ReadHandshake(direction, record.fragment, true);
        return passedOver == PassedOver::No ? Step::Done : Step::Stop;
    }
    if (!server)
        return Step::Wait;
    return suite->tls13 ? ProcessTls13(direction, record) : ProcessTls12(direction, record);
}

TlsConnection::Step TlsConnection::ProcessTls12(TlsDirection direction, const TlsRecordView& record)
{
    Direction& side = Of(direction);
    if (!side.changedCipher) {
        if (record.type == ContentType::ChangeCipherSpec)
            return StartTls12Cipher(direction);
        if (record.type == ContentType::Handshake)
            ReadHandshake(direction, record.fragment, true);
        return Step::Done;
    }
    const auto type = side.decrypter->Open(record, side.plain);
    if (!type) {
        ++counters.recordsFailed;
        return Step::Stop;
    }
    Deliver(direction, *type);
    return Step::Done;
}

TlsConnection::Step TlsConnection::StartTls12Cipher(TlsDirection direction)
{
    const TlsSecrets* secrets = Secrets();
    if (secrets == nullptr || secrets->Of(SecretKind::MasterSecret).Empty())
        return Step::Wait;
    auto both = Tls12KeysOf(*suite, secrets->Of(SecretKind::MasterSecret).Bytes(), client->random, server->random);
    if (!both)
        return Step::Stop;
    Direction& side = Of(direction);
    DirectionKeys& keysOfSide = direction == TlsDirection::FromClient ? both->client : both->server;
    const bool encryptThenMac = server->encryptThenMac && suite->protection == RecordProtection::Cbc;
    side.decrypter = RecordDecrypter::Tls12(*suite, std::move(keysOfSide), encryptThenMac);
    if (!side.decrypter)
        return Step::Stop;
    side.changedCipher = true;
    return Step::Done;
}

TlsConnection::Step TlsConnection::ProcessTls13(TlsDirection direction, const TlsRecordView& record)
{
    Direction& side = Of(direction);
    if (record.type == ContentType::Handshake)
        ReadHandshake(direction, record.fragment, true); // a second ClientHello after a HelloRetryRequest
    if (passedOver != PassedOver::No)
        return Step::Stop;
    if (record.type != ContentType::ApplicationData)
        return Step::Done; // a clear alert, or ChangeCipherSpec for middleboxes (RFC 8446 D.4)
    for (;;) {
        if (!side.decrypter) {
            const Step started = StartTls13Cipher(direction);
            if (started != Step::Done)
                return started;
        }
        if (const auto type = side.decrypter->Open(record, side.plain)) {
            Deliver(direction, *type);
            return Step::Done;
        }
        // Early data the server refused is followed by the handshake
        // without an EndOfEarlyData (RFC 8446 4.2.10).
        if (side.phase != Phase::Early) {
            ++counters.recordsFailed;
            return Step::Stop;
        }
        NextPhase(direction, Phase::Handshake);
    }
}

TlsConnection::Step TlsConnection::StartTls13Cipher(TlsDirection direction)
{
    static constexpr std::array<std::array<SecretKind, 3>, 2> SecretOfPhase = {{
        {SecretKind::ClientEarlyTraffic, SecretKind::ClientHandshakeTraffic, SecretKind::ClientApplicationTraffic},
        {SecretKind::ServerHandshakeTraffic, SecretKind::ServerHandshakeTraffic, SecretKind::ServerApplicationTraffic},
    }};
    Direction& side = Of(direction);
    if (side.trafficSecret.Empty()) {
        const TlsSecrets* secrets = Secrets();
        if (secrets == nullptr)
            return Step::Wait;
        const auto& kinds = SecretOfPhase[static_cast<std::size_t>(direction)];
        const auto secretOf = [&](Phase phase) -> const WipedBytes& { return secrets->Of(kinds[static_cast<std::size_t>(phase)]); };
        // A key log without the early secret may still have the handshake's.
        if (side.phase == Phase::Early && secretOf(Phase::Early).Empty() && !secretOf(Phase::Handshake).Empty())
            side.phase = Phase::Handshake;
        if (secretOf(side.phase).Empty())
            return Step::Wait;
        side.trafficSecret = CopyOf(secretOf(side.phase));
    }
    auto keysOfSide = Tls13KeysOf(*suite, side.trafficSecret.Bytes());
    if (keysOfSide)
        side.decrypter = RecordDecrypter::Tls13(*suite, std::move(*keysOfSide));
    return side.decrypter ? Step::Done : Step::Stop;
}

void TlsConnection::Deliver(TlsDirection direction, std::uint8_t type)
{
    ++counters.recordsDecrypted;
    Direction& side = Of(direction);
    if (type == ContentType::ApplicationData && !side.plain.empty())
        sink(direction, side.plain);
    else if (type == ContentType::Handshake)
        ReadHandshake(direction, side.plain, false);
}

void TlsConnection::ReadHandshake(TlsDirection direction, std::span<const std::uint8_t> fragment, bool clear)
{
    Of(direction).handshake.Feed(fragment, [&](const HandshakeMessage& message) {
        if (passedOver != PassedOver::No || Of(direction).ended)
            return;
        if (!clear)
            ProtectedMessage(direction, message);
        else if (direction == TlsDirection::FromClient && message.type == HandshakeType::ClientHello)
            ClientHello(message);
        else if (direction == TlsDirection::FromServer && message.type == HandshakeType::ServerHello && !server)
            ServerHello(message);
    });
}

void TlsConnection::ClientHello(const HandshakeMessage& message)
{
    auto fields = message.kept ? ReadClientHello(message.body) : std::nullopt;
    if (!fields) {
        PassOver(PassedOver::HelloDamaged);
        return;
    }
    // A second ClientHello, after a HelloRetryRequest, keeps the random
    // (RFC 8446 4.1.2) and may not offer early data.
    if (!client)
        client = ClientHelloFields{fields->random, false};
    client->offersEarlyData = fields->offersEarlyData;
    NextPhase(TlsDirection::FromClient, fields->offersEarlyData ? Phase::Early : Phase::Handshake);
}

void TlsConnection::ServerHello(const HandshakeMessage& message)
{
    auto fields = message.kept ? ReadServerHello(message.body) : std::nullopt;
    if (!fields) {
        PassOver(PassedOver::HelloDamaged);
        return;
    }
    if (fields->version == TlsVersion::Ssl3) {
        PassOver(PassedOver::Ssl3);
        return;
    }
    if (fields->version != TlsVersion::Tls12 && fields->version != TlsVersion::Tls13) {
        PassOver(PassedOver::OlderTls);
        return;
    }
    const TlsSuite* chosen = SuiteOf(fields->suite);
    if (chosen == nullptr || chosen->tls13 != (fields->version == TlsVersion::Tls13)) {
        PassOver(PassedOver::UnknownSuite);
        return;
    }
    if (chosen->protection == RecordProtection::None) {
        PassOver(PassedOver::NoEncryption);
        return;
    }
    if (fields->retryRequest)
        return; // the ServerHello proper follows
    suite = chosen;
    alpn = fields->alpn;
    server = std::move(*fields);
}

// TLS 1.3's protected handshake: what changes keys, and the server's
// EncryptedExtensions with its ALPN choice (RFC 8446 4.3.1). TLS 1.2's
// protected handshake (Finished) changes nothing here.
void TlsConnection::ProtectedMessage(TlsDirection direction, const HandshakeMessage& message)
{
    Direction& side = Of(direction);
    if (!suite->tls13)
        return;
    switch (message.type) {
    case HandshakeType::EncryptedExtensions:
        if (direction == TlsDirection::FromServer && message.kept) {
            if (const auto fields = ReadEncryptedExtensions(message.body))
                alpn = fields->alpn;
        }
        break;
    case HandshakeType::EndOfEarlyData:
        if (side.phase == Phase::Early)
            NextPhase(direction, Phase::Handshake);
        break;
    case HandshakeType::Finished:
        if (side.phase != Phase::Application)
            NextPhase(direction, Phase::Application);
        break;
    case HandshakeType::KeyUpdate:
        if (side.phase == Phase::Application) {
            // Should OpenSSL fail, the next record is tried with the
            // first traffic secret, fails its check and ends the direction.
            auto next = NextTrafficSecret(*suite, side.trafficSecret.Bytes());
            side.decrypter.reset();
            side.trafficSecret = next ? std::move(*next) : WipedBytes();
        }
        break;
    default:
        break;
    }
}

void TlsConnection::NextPhase(TlsDirection direction, Phase phase)
{
    Direction& side = Of(direction);
    side.phase = phase;
    side.decrypter.reset();
    side.trafficSecret = WipedBytes();
}
