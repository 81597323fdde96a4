#pragma once

#include "StreamAddressExtractor.h"

#include <cstdint>
#include <optional>
#include <span>

// The ways FindStreamScheme can search a payload. All give the same answers;
// FindStreamScheme takes the fastest that the processor has, and the tests run
// every one that it has.
enum class SchemeSearchKind {
    ByColons, // every ':' checked; needs nothing of the processor
    Sse2,     // 64-byte blocks through a ':' and paired-letter filter
    Avx2,     // 64-byte blocks through a stronger filter, 32 bytes a step
    Avx512,   // the AVX2 filter, 64 bytes a step
};

bool CpuHas(SchemeSearchKind kind);

std::optional<PatternHit> FindStreamSchemeWith(SchemeSearchKind kind, std::span<const std::uint8_t> payload);
