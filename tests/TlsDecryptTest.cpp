#include "KeyLogParser.h"
#include "SecretStore.h"
#include "TlsConnection.h"
#include "TlsPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What went over the wire, and what each end wrote into it.
struct Conversation {
    Bytes fromClient;
    Bytes fromServer;
    std::string keyLog;
    std::string clientText;
    std::string serverText;
};

struct Decrypted {
    std::string fromClient;
    std::string fromServer;
    std::string protocol;
    std::string alpn;
    TlsCounters counters;
    PassedOver passedOver = PassedOver::No;
};

// Large enough for several records, in pieces that are not record sized.
std::string Text(std::string_view who, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += std::string(who) + " line " + std::to_string(i) + " mms://media.example/" + std::to_string(i) + ".wmv\n";
    return text;
}

enum class Extra { None, Resumed, KeyUpdate, EarlyData };

void Exchange(TlsPair& pair, Conversation& conversation)
{
    const std::string request = Text("client", 3000);
    const std::string answer = Text("server", 40000);
    ASSERT_TRUE(pair.Write(TlsEnd::Client, request));
    ASSERT_EQ(pair.Read(TlsEnd::Server), request);
    ASSERT_TRUE(pair.Write(TlsEnd::Server, answer));
    ASSERT_EQ(pair.Read(TlsEnd::Client), answer);
    conversation.clientText += request;
    conversation.serverText += answer;
}

Conversation Converse(const TlsSettings& settings, Extra extra)
{
    TlsEnds ends(settings);
    Conversation conversation;
    SSL_SESSION* earlier = nullptr;
    std::unique_ptr<TlsPair> first;
    if (extra == Extra::Resumed || extra == Extra::EarlyData) {
        first = std::make_unique<TlsPair>(ends);
        Conversation unused;
        EXPECT_TRUE(first->Handshake());
        Exchange(*first, unused);
        earlier = first->Session();
    }
    TlsPair pair(ends, earlier);
    if (extra == Extra::EarlyData) {
        const std::string early = "GET /early HTTP/1.1\r\n\r\n";
        EXPECT_EQ(pair.EarlyData(early), early);
        EXPECT_TRUE(pair.EarlyDataAccepted());
        conversation.clientText += early;
    } else {
        EXPECT_TRUE(pair.Handshake());
    }
    EXPECT_EQ(pair.Resumed(), earlier != nullptr);
    Exchange(pair, conversation);
    if (extra == Extra::KeyUpdate) {
        EXPECT_TRUE(pair.KeyUpdate(TlsEnd::Client));
        EXPECT_TRUE(pair.KeyUpdate(TlsEnd::Server));
        Exchange(pair, conversation);
        EXPECT_TRUE(pair.KeyUpdate(TlsEnd::Server));
        Exchange(pair, conversation);
    }
    conversation.fromClient = pair.Wire(TlsEnd::Client);
    conversation.fromServer = pair.Wire(TlsEnd::Server);
    conversation.keyLog = ends.keyLog;
    return conversation;
}

// How the two directions' bytes are given to the connection.
struct Feeding {
    const char* name;
    std::size_t piece; // bytes at a time; 0 for each direction whole
    bool serverFirst;
};

const std::vector<Feeding> Feedings = {
    {"each direction whole, the client's first", 0, false},
    {"each direction whole, the server's first", 0, true},
    {"a byte at a time, in turns", 1, false},
    {"700 bytes at a time, in turns, the server's first", 700, true},
};

void Feed(TlsConnection& connection, const Conversation& conversation, const Feeding& feeding)
{
    const std::array<std::pair<TlsDirection, const Bytes*>, 2> order = {{
        {TlsDirection::FromClient, &conversation.fromClient},
        {TlsDirection::FromServer, &conversation.fromServer},
    }};
    const std::size_t first = feeding.serverFirst ? 1 : 0;
    if (feeding.piece == 0) {
        for (std::size_t i = 0; i < 2; ++i)
            connection.Data(order[(first + i) % 2].first, *order[(first + i) % 2].second);
        return;
    }
    const std::size_t longest = std::max(conversation.fromClient.size(), conversation.fromServer.size());
    for (std::size_t at = 0; at < longest; at += feeding.piece) {
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& [direction, bytes] = order[(first + i) % 2];
            if (at < bytes->size())
                connection.Data(direction, std::span(*bytes).subspan(at, std::min(feeding.piece, bytes->size() - at)));
        }
    }
}

struct Decryption {
    SecretStore store;
    KeyLogParser parser{store};
    Decrypted out;
    TlsConnection connection;

    explicit Decryption(const std::string& keyLog, TlsBounds bounds = {})
        : connection(store, bounds, [this](TlsDirection direction, std::span<const std::uint8_t> bytes) {
              (direction == TlsDirection::FromClient ? out.fromClient : out.fromServer).append(bytes.begin(), bytes.end());
          })
    {
        parser.Feed(keyLog);
    }

    const Decrypted& Result()
    {
        out.protocol = connection.Protocol();
        out.alpn = std::string(connection.Alpn());
        out.counters = connection.Counters();
        out.passedOver = connection.PassedOverAs();
        return out;
    }
};

struct Case {
    const char* name;
    TlsSettings settings;
    Extra extra;
    std::string protocol;
    std::string alpn;
};

TlsSettings Tls13(std::string suite)
{
    TlsSettings settings;
    settings.tls13Suites = std::move(suite);
    return settings;
}

TlsSettings Tls12(std::string ciphers, bool encryptThenMac = true)
{
    TlsSettings settings;
    settings.version = TLS1_2_VERSION;
    settings.tls12Ciphers = std::move(ciphers);
    settings.encryptThenMac = encryptThenMac;
    return settings;
}

template <typename Change>
TlsSettings With(TlsSettings settings, Change change)
{
    change(settings);
    return settings;
}

const std::string H2AndHttp11 = std::string("\x02h2\x08http/1.1", 12);

std::vector<Case> Cases()
{
    return {
        {"TLS 1.3 AES-128-GCM", Tls13("TLS_AES_128_GCM_SHA256"), Extra::None, "TLSv1.3 TLS_AES_128_GCM_SHA256", ""},
        {"TLS 1.3 AES-256-GCM", Tls13("TLS_AES_256_GCM_SHA384"), Extra::None, "TLSv1.3 TLS_AES_256_GCM_SHA384", ""},
        {"TLS 1.3 ChaCha20-Poly1305", Tls13("TLS_CHACHA20_POLY1305_SHA256"), Extra::None, "TLSv1.3 TLS_CHACHA20_POLY1305_SHA256", ""},
        {"TLS 1.3 AES-128-CCM", Tls13("TLS_AES_128_CCM_SHA256"), Extra::None, "TLSv1.3 TLS_AES_128_CCM_SHA256", ""},
        {"TLS 1.3 AES-128-CCM-8", Tls13("TLS_AES_128_CCM_8_SHA256"), Extra::None, "TLSv1.3 TLS_AES_128_CCM_8_SHA256", ""},
        {"TLS 1.3 resumed", Tls13("TLS_AES_256_GCM_SHA384"), Extra::Resumed, "TLSv1.3 TLS_AES_256_GCM_SHA384", ""},
        {"TLS 1.3 KeyUpdate both ways, the server's twice", Tls13("TLS_AES_256_GCM_SHA384"), Extra::KeyUpdate,
         "TLSv1.3 TLS_AES_256_GCM_SHA384", ""},
        {"TLS 1.3 0-RTT early data", With(Tls13("TLS_AES_128_GCM_SHA256"), [](TlsSettings& s) { s.maxEarlyData = 16384; }),
         Extra::EarlyData, "TLSv1.3 TLS_AES_128_GCM_SHA256", ""},
        {"TLS 1.3 HelloRetryRequest",
         With(Tls13("TLS_AES_128_GCM_SHA256"), [](TlsSettings& s) { s.clientGroups = "X25519:P-256"; s.serverGroups = "P-256"; }),
         Extra::None, "TLSv1.3 TLS_AES_128_GCM_SHA256", ""},
        {"TLS 1.3 ALPN h2", With(Tls13("TLS_AES_128_GCM_SHA256"), [](TlsSettings& s) { s.clientAlpn = H2AndHttp11; s.serverAlpn = H2AndHttp11; }),
         Extra::None, "TLSv1.3 TLS_AES_128_GCM_SHA256", "h2"},
        {"TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256", Tls12("ECDHE-RSA-AES128-GCM-SHA256"), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", ""},
        {"TLS 1.2 ECDHE-RSA-AES256-GCM-SHA384", Tls12("ECDHE-RSA-AES256-GCM-SHA384"), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", ""},
        {"TLS 1.2 ECDHE-RSA-CHACHA20-POLY1305", Tls12("ECDHE-RSA-CHACHA20-POLY1305"), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", ""},
        {"TLS 1.2 ECDHE-RSA-AES128-SHA, encrypt-then-MAC", Tls12("ECDHE-RSA-AES128-SHA"), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", ""},
        {"TLS 1.2 ECDHE-RSA-AES128-SHA, MAC-then-encrypt", Tls12("ECDHE-RSA-AES128-SHA", false), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", ""},
        {"TLS 1.2 AES256-SHA256, RSA key exchange", Tls12("AES256-SHA256", false), Extra::None,
         "TLSv1.2 TLS_RSA_WITH_AES_256_CBC_SHA256", ""},
        {"TLS 1.2 ECDHE-RSA-AES256-SHA384", Tls12("ECDHE-RSA-AES256-SHA384"), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", ""},
        {"TLS 1.2 ECDHE-RSA-AES256-SHA384, MAC-then-encrypt", Tls12("ECDHE-RSA-AES256-SHA384", false), Extra::None,
         "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", ""},
        {"TLS 1.2 resumed", Tls12("ECDHE-RSA-AES128-GCM-SHA256"), Extra::Resumed, "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", ""},
        {"TLS 1.2 ALPN http/1.1",
         With(Tls12("ECDHE-RSA-AES128-GCM-SHA256"), [](TlsSettings& s) { s.clientAlpn = H2AndHttp11; s.serverAlpn = std::string("\x08http/1.1", 9); }),
         Extra::None, "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "http/1.1"},
    };
}

TEST(TlsDecrypt, WhatEachEndWroteIsHandedOutInOrder)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Conversation conversation = Converse(c.settings, c.extra);
        for (const Feeding& feeding : Feedings) {
            SCOPED_TRACE(feeding.name);
            Decryption decryption(conversation.keyLog);
            Feed(decryption.connection, conversation, feeding);
            const Decrypted& out = decryption.Result();
            EXPECT_EQ(out.fromClient, conversation.clientText);
            EXPECT_EQ(out.fromServer, conversation.serverText);
            EXPECT_EQ(out.protocol, c.protocol);
            EXPECT_EQ(out.alpn, c.alpn);
            EXPECT_EQ(out.counters.recordsFailed, 0u);
            EXPECT_FALSE(decryption.connection.Waiting());
        }
    }
}

Conversation Tls13Conversation()
{
    return Converse(Tls13("TLS_AES_128_GCM_SHA256"), Extra::None);
}

Conversation Tls12Conversation()
{
    return Converse(Tls12("ECDHE-RSA-AES128-SHA"), Extra::None);
}

const Feeding Whole = Feedings[0];

// A key log that lags behind the traffic: the records wait, then open.
TEST(TlsDecrypt, RecordsWaitForTheirSecretAndOpenWhenItComes)
{
    for (const auto& [name, conversation] : {std::pair{"TLS 1.3", Tls13Conversation()}, std::pair{"TLS 1.2", Tls12Conversation()}}) {
        SCOPED_TRACE(name);
        Decryption decryption("");
        Feed(decryption.connection, conversation, Whole);
        EXPECT_TRUE(decryption.connection.Waiting());
        EXPECT_GT(decryption.connection.Counters().recordsHeld, 0u);
        EXPECT_TRUE(decryption.out.fromClient.empty() && decryption.out.fromServer.empty());
        decryption.parser.Feed(conversation.keyLog);
        decryption.connection.KeysChanged();
        const Decrypted& out = decryption.Result();
        EXPECT_EQ(out.fromClient, conversation.clientText);
        EXPECT_EQ(out.fromServer, conversation.serverText);
        EXPECT_FALSE(decryption.connection.Waiting());
    }
}

// Every secret with its last digit changed.
std::string WrongKeys(const std::string& keyLog)
{
    std::string wrong = keyLog;
    for (std::size_t lf = wrong.find('\n'); lf != std::string::npos; lf = wrong.find('\n', lf + 1))
        wrong[lf - 1] = wrong[lf - 1] == '0' ? '1' : '0';
    return wrong;
}

TEST(TlsDecrypt, AWrongKeyFailsTheCheckAndHandsOutNothing)
{
    for (const auto& [name, conversation] : {std::pair{"TLS 1.3", Tls13Conversation()}, std::pair{"TLS 1.2", Tls12Conversation()}}) {
        SCOPED_TRACE(name);
        Decryption decryption(WrongKeys(conversation.keyLog));
        Feed(decryption.connection, conversation, Whole);
        const Decrypted& out = decryption.Result();
        EXPECT_EQ(out.fromClient, "");
        EXPECT_EQ(out.fromServer, "");
        EXPECT_EQ(out.counters.recordsFailed, 2u) << "one for each direction, which then ends";
        EXPECT_EQ(out.counters.recordsDecrypted, 0u);
        EXPECT_FALSE(decryption.connection.Waiting());
    }
}

// Bytes lost in the middle of the server's records: what came before them
// is handed out, nothing after.
TEST(TlsDecrypt, AGapEndsItsDirectionAndNotTheOther)
{
    const Conversation conversation = Tls13Conversation();
    Decryption decryption(conversation.keyLog);
    const std::span<const std::uint8_t> server(conversation.fromServer);
    const std::size_t cut = server.size() / 2;
    decryption.connection.Data(TlsDirection::FromClient, conversation.fromClient);
    decryption.connection.Data(TlsDirection::FromServer, server.first(cut));
    decryption.connection.Gap(TlsDirection::FromServer);
    decryption.connection.Data(TlsDirection::FromServer, server.subspan(cut + 100));
    const Decrypted& out = decryption.Result();
    EXPECT_EQ(out.fromClient, conversation.clientText);
    EXPECT_FALSE(out.fromServer.empty());
    EXPECT_LT(out.fromServer.size(), conversation.serverText.size());
    EXPECT_TRUE(conversation.serverText.starts_with(out.fromServer));
    EXPECT_EQ(out.counters.gaps, 1u);
    EXPECT_EQ(out.counters.recordsFailed, 0u);
}

// A record header after the last real record: a length no record may have
// ends the direction at once; the longest allowed is read and fails.
TEST(TlsDecrypt, ARecordLengthPastTheLongestIsALie)
{
    const Conversation conversation = Tls12Conversation();
    struct LengthCase {
        std::uint16_t length;
        std::uint64_t lies;
        std::uint64_t failed;
    };
    for (const LengthCase& c : {LengthCase{0x4801, 1, 0}, LengthCase{0xFFFF, 1, 0}, LengthCase{0x4800, 0, 1}}) {
        SCOPED_TRACE(c.length);
        Decryption decryption(conversation.keyLog);
        Feed(decryption.connection, conversation, Whole);
        const std::size_t heldBefore = decryption.connection.BytesHeld();
        Bytes lie = {23, 3, 3, static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length)};
        lie.resize(lie.size() + 0x4800, 0xAA);
        decryption.connection.Data(TlsDirection::FromServer, lie);
        const Decrypted& out = decryption.Result();
        EXPECT_EQ(out.fromServer, conversation.serverText);
        EXPECT_EQ(out.counters.lengthLies, c.lies);
        EXPECT_EQ(out.counters.recordsFailed, c.failed);
        EXPECT_LE(decryption.connection.BytesHeld(), heldBefore) << "a lie's bytes are not kept";
    }
}

// No secret comes: each direction holds no more than its bound, and a
// direction that passed it stays ended when the secret comes after all.
TEST(TlsDecrypt, WhatWaitsForASecretIsBounded)
{
    const Conversation conversation = Tls13Conversation();
    Decryption decryption("", TlsBounds{.heldBytesPerDirection = 8192});
    Feed(decryption.connection, conversation, Feedings[2]);
    EXPECT_EQ(decryption.connection.Counters().directionsPastHeldBound, 1u) << "the server's 40 kB, not the client's 3 kB";
    EXPECT_GT(decryption.connection.Counters().recordsDropped, 0u);
    EXPECT_LT(decryption.connection.BytesHeld(), 2 * 8192u + 4096u);
    decryption.parser.Feed(conversation.keyLog);
    decryption.connection.KeysChanged();
    const Decrypted& out = decryption.Result();
    EXPECT_EQ(out.fromClient, conversation.clientText);
    EXPECT_EQ(out.fromServer, "");
}

Conversation ConversationOf(std::string_view clientBytes)
{
    Conversation conversation;
    conversation.fromClient.assign(clientBytes.begin(), clientBytes.end());
    return conversation;
}

TEST(TlsDecrypt, WhatCannotBeDecryptedIsPassedOverWhole)
{
    const TlsSettings tls11 = With(Tls12("AES128-SHA"), [](TlsSettings& s) { s.version = TLS1_1_VERSION; });
    const std::vector<std::pair<const char*, std::pair<Conversation, PassedOver>>> cases = {
        {"plain HTTP", {ConversationOf("GET / HTTP/1.1\r\nHost: media.example\r\n\r\n"), PassedOver::NotTls}},
        {"an SSL 2 ClientHello", {ConversationOf(std::string_view("\x80\x2e\x01\x00\x02\x00\x15\x00\x00\x00\x10", 11)), PassedOver::Ssl2}},
        {"TLS 1.1", {Converse(tls11, Extra::None), PassedOver::OlderTls}},
        {"TLS 1.2 without encryption", {Converse(Tls12("NULL-SHA256"), Extra::None), PassedOver::NoEncryption}},
    };
    for (const auto& [name, conversationAndReason] : cases) {
        SCOPED_TRACE(name);
        const auto& [conversation, reason] = conversationAndReason;
        Decryption decryption(conversation.keyLog);
        Feed(decryption.connection, conversation, Feedings[3]);
        const Decrypted& out = decryption.Result();
        EXPECT_EQ(out.passedOver, reason);
        EXPECT_EQ(out.fromClient, "");
        EXPECT_EQ(out.fromServer, "");
        EXPECT_EQ(out.protocol, "");
        EXPECT_FALSE(decryption.connection.Waiting());
    }
}

} // namespace
