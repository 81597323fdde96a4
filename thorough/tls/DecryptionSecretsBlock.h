#pragma once

#include "KeyLogParser.h"

#include <cstdint>
#include <span>

// A pcapng Decryption Secrets Block (draft-ietf-opsawg-pcapng, 4.7):
//   block type 0x0000000A, block total length, secrets type, secrets
//   length, the secrets padded to 32 bits, options, block total length
// in the section's byte order. A block of secrets type 0x544c534b ("TLSK")
// holds a key log, which is fed to `parser` as a whole text. Every length
// is checked against the bytes given before anything is read; nothing is
// kept beyond what the parser keeps.
enum class SecretsBlockResult {
    KeyLogRead,
    OtherSecrets, // a well-formed block of another secrets type, passed over
    Damaged,      // not a Decryption Secrets Block, or its lengths disagree
};

SecretsBlockResult ReadDecryptionSecretsBlock(std::span<const std::uint8_t> block, bool bigEndian, KeyLogParser& parser);
