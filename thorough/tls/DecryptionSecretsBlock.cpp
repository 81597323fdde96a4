#include "DecryptionSecretsBlock.h"

#include <cstddef>
#include <optional>

namespace {

constexpr std::uint32_t DecryptionSecretsBlockType = 0x0000000A;
constexpr std::uint32_t TlsKeyLog = 0x544c534b;
// Block type, total length, secrets type, secrets length, and the trailing
// total length.
constexpr std::size_t FixedBytes = 5 * 4;

std::optional<std::uint32_t> Word(std::span<const std::uint8_t> bytes, std::size_t offset, bool bigEndian)
{
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = bigEndian ? offset + i : offset + 3 - i;
        value = value << 8 | bytes[at];
    }
    return value;
}

} // namespace

SecretsBlockResult ReadDecryptionSecretsBlock(std::span<const std::uint8_t> block, bool bigEndian, KeyLogParser& parser)
{
    const auto type = Word(block, 0, bigEndian);
    const auto totalLength = Word(block, 4, bigEndian);
    const auto secretsType = Word(block, 8, bigEndian);
    const auto secretsLength = Word(block, 12, bigEndian);
    if (!type || *type != DecryptionSecretsBlockType || !totalLength || *totalLength != block.size()
        || block.size() % 4 != 0 || block.size() < FixedBytes || !secretsType || !secretsLength)
        return SecretsBlockResult::Damaged;
    const auto trailingLength = Word(block, block.size() - 4, bigEndian);
    const std::size_t room = block.size() - FixedBytes;
    const std::size_t padded = (std::size_t{*secretsLength} + 3) / 4 * 4;
    if (!trailingLength || *trailingLength != *totalLength || *secretsLength > room || padded > room)
        return SecretsBlockResult::Damaged;
    if (*secretsType != TlsKeyLog)
        return SecretsBlockResult::OtherSecrets;
    parser.Feed(block.subspan(16, *secretsLength));
    parser.EndOfText();
    return SecretsBlockResult::KeyLogRead;
}
