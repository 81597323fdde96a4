#pragma once

#include "SecretStore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Reads the NSS key log format that browsers write (SSLKEYLOGFILE): one
//   LABEL <client random: 64 hex digits> <secret: hex digits>
// a line, fields apart by spaces or tabs, a CR before the LF allowed. The
// labels read are CLIENT_RANDOM (TLS 1.2's 48-byte master secret) and
// CLIENT_HANDSHAKE_TRAFFIC_SECRET, SERVER_HANDSHAKE_TRAFFIC_SECRET,
// CLIENT_TRAFFIC_SECRET_0, SERVER_TRAFFIC_SECRET_0 and
// CLIENT_EARLY_TRAFFIC_SECRET (TLS 1.3, 32 or 48 bytes, the suite's hash
// length); other labels, blank lines and lines starting with # are passed
// over. A line with a read label that does not have that shape is skipped
// and counted as malformed, as is a line longer than the longest valid one
// (LongestLine bytes before its LF) that is not a comment: the key log is
// as hostile as the network, so no line costs more than that much memory.
//
// Bytes come as they arrive (a key log that grows while it is read): a
// last line without its LF waits in the parser until the LF comes, or until
// EndOfText says the text ends there. What waits is secret and is wiped
// once read; no count or line number ever comes with the line's text.
class KeyLogParser {
public:
    // CLIENT_HANDSHAKE_TRAFFIC_SECRET, a client random, a 48-byte secret, a CR.
    static constexpr std::size_t LongestLine = 31 + 1 + 2 * ClientRandomSize + 1 + 2 * 48 + 1;

    explicit KeyLogParser(SecretStore& secrets) : store(secrets) {}
    KeyLogParser(const KeyLogParser&) = delete;
    KeyLogParser& operator=(const KeyLogParser&) = delete;
    ~KeyLogParser();

    void Feed(std::span<const std::uint8_t> bytes);
    void Feed(std::string_view text);
    // The text ends: a last line without an LF is read as a line.
    void EndOfText();

    std::uint64_t Lines() const { return lines; }
    std::uint64_t SecretsRead() const { return secretsRead; }
    std::uint64_t Malformed() const { return malformed; }
    // The number (from 1) of the first malformed line, 0 while there is none:
    // enough to say once where the key log went wrong.
    std::uint64_t FirstMalformedLine() const { return firstMalformedLine; }

private:
    void Append(std::span<const std::uint8_t> piece);
    void EndLine();
    void Read(std::string_view line);
    void CountMalformed();

    SecretStore& store;
    std::array<char, LongestLine> line{};
    std::size_t held = 0;
    bool overlong = false;
    std::uint64_t lines = 0;
    std::uint64_t secretsRead = 0;
    std::uint64_t malformed = 0;
    std::uint64_t firstMalformedLine = 0;
};
