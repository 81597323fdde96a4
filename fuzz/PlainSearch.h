#pragma once

#include "StreamAddressExtractor.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The plain table-order searches that the fast ones are checked against, in
// a unit of their own: the fuzz build leaves it without coverage feedback, as
// the byte-by-byte loops of an oracle would otherwise cost most of the time
// and guide nothing that the extractor's own comparisons do not.
std::optional<PatternHit> PlainSchemeSearch(std::span<const std::uint8_t> bytes);
std::optional<PatternHit> PlainExtensionSearch(std::span<const std::uint8_t> bytes);
std::optional<std::string_view> PlainCut(std::span<const std::uint8_t> payload);
