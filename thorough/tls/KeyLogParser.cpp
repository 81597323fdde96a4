#include "KeyLogParser.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

struct Label {
    std::string_view name;
    SecretKind kind;
};

constexpr std::array<Label, SecretKinds> Labels = {{
    {"CLIENT_RANDOM", SecretKind::MasterSecret},
    {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", SecretKind::ClientHandshakeTraffic},
    {"SERVER_HANDSHAKE_TRAFFIC_SECRET", SecretKind::ServerHandshakeTraffic},
    {"CLIENT_TRAFFIC_SECRET_0", SecretKind::ClientApplicationTraffic},
    {"SERVER_TRAFFIC_SECRET_0", SecretKind::ServerApplicationTraffic},
    {"CLIENT_EARLY_TRAFFIC_SECRET", SecretKind::ClientEarlyTraffic},
}};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The next field of `rest`, taken from it; empty at the end.
std::string_view NextField(std::string_view& rest)
{
    std::size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start]))
        ++start;
    std::size_t end = start;
    while (end < rest.size() && !IsBlank(rest[end]))
        ++end;
    const std::string_view field = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return field;
}

std::optional<std::uint8_t> HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

bool DecodeHex(std::string_view hex, std::span<std::uint8_t> out)
{
    if (hex.size() != 2 * out.size())
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto high = HexDigit(hex[2 * i]);
        const auto low = HexDigit(hex[2 * i + 1]);
        if (!high || !low)
            return false;
        out[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return true;
}

// A master secret is 48 bytes (RFC 5246 8.1); a TLS 1.3 secret is as long
// as the suite's hash, SHA-256 or SHA-384 (RFC 8446 7.1).
bool IsSecretSize(SecretKind kind, std::size_t size)
{
    return size == 48 || (kind != SecretKind::MasterSecret && size == 32);
}

} // namespace

KeyLogParser::~KeyLogParser()
{
    OPENSSL_cleanse(line.data(), line.size());
}

void KeyLogParser::Feed(std::string_view text)
{
    Feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void KeyLogParser::Feed(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const auto lf = std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'});
        const auto pieceSize = static_cast<std::size_t>(lf - bytes.begin());
        Append(bytes.first(pieceSize));
        if (lf == bytes.end())
            return;
        EndLine();
        bytes = bytes.subspan(pieceSize + 1);
    }
}

void KeyLogParser::EndOfText()
{
    if (held > 0 || overlong)
        EndLine();
}

// An overlong line keeps its first bytes, which say whether it is a comment.
void KeyLogParser::Append(std::span<const std::uint8_t> piece)
{
    const std::size_t room = line.size() - held;
    if (piece.size() > room)
        overlong = true;
    const std::size_t kept = std::min(room, piece.size());
    std::copy_n(piece.begin(), kept, line.begin() + static_cast<std::ptrdiff_t>(held));
    held += kept;
}

void KeyLogParser::EndLine()
{
    ++lines;
    const std::string_view text(line.data(), held);
    if (overlong) {
        std::string_view rest = text;
        if (!NextField(rest).starts_with('#'))
            CountMalformed();
    } else {
        Read(text);
    }
    OPENSSL_cleanse(line.data(), held);
    held = 0;
    overlong = false;
}

void KeyLogParser::Read(std::string_view text)
{
    std::string_view rest = text;
    const std::string_view name = NextField(rest);
    const auto label = std::find_if(Labels.begin(), Labels.end(), [&](const Label& l) { return l.name == name; });
    if (label == Labels.end())
        return; // blank, a comment, or a label not read here
    const std::string_view randomHex = NextField(rest);
    const std::string_view secretHex = NextField(rest);
    ClientRandom clientRandom{};
    if (!NextField(rest).empty() || !DecodeHex(randomHex, clientRandom) || secretHex.size() % 2 != 0
        || !IsSecretSize(label->kind, secretHex.size() / 2)) {
        CountMalformed();
        return;
    }
    WipedBytes secret(secretHex.size() / 2);
    if (!DecodeHex(secretHex, secret.Bytes())) {
        CountMalformed();
        return;
    }
    store.Add(label->kind, clientRandom, std::move(secret));
    ++secretsRead;
}

void KeyLogParser::CountMalformed()
{
    if (malformed++ == 0)
        firstMalformedLine = lines;
}
