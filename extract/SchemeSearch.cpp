#include "SchemeSearch.h"

#include "AnchoredPattern.h"
#include "ByteScan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VEXMORA_X86 1
#endif

// Most payloads hold no scheme, so the search is a filter that passes over
// whole blocks of them: a place can end a scheme only if it holds ':' and the
// byte three before it is 'm', 'M', 't' or 'T' ("mms:", "rtsp:", "mmst:"
// and their capitals), and the byte two before is 'm', 'M', 's' or 'S',
// which keeps out the "http:" of HTTP text. Unlike ':' alone, such places
// are rare in text and in binary data, so blocks almost never need a closer
// look; the few places that pass are checked exactly.

namespace {

constexpr std::size_t ColonBack = 3; // distance from a candidate ':' to the byte it is paired with
constexpr std::uint8_t FoldCase = 0x20;

// True when every scheme has, `back` places before its ':', one of two small
// letters or its capital.
constexpr bool SchemesHave(std::size_t back, char first, char second)
{
    return std::ranges::all_of(StreamSchemes, [&](std::string_view scheme) {
        const char paired = static_cast<char>(scheme[scheme.size() - 1 - back] | FoldCase);
        return scheme.size() > back && (paired == first || paired == second);
    });
}

static_assert(SchemesHave(ColonBack, 'm', 't') && SchemesHave(2, 'm', 's'));

// For the byte `back` places before a scheme's ':', in small letters: a table
// indexed by its low four bits that holds the byte itself where a scheme has
// it, and 0 (which no byte with the FoldCase bit set equals) elsewhere. It is
// repeated for each 16-byte lane of a 64-byte register, as byte shuffles look
// up within their own lane.
constexpr std::array<std::uint8_t, 64> PairedLetters(std::size_t back)
{
    std::array<std::uint8_t, 64> table{};
    for (const auto scheme : StreamSchemes) {
        const auto letter = static_cast<std::uint8_t>(scheme[scheme.size() - 1 - back] | FoldCase);
        if (table[letter & 0x0F] != 0 && table[letter & 0x0F] != letter)
            throw "two letters share a table entry";
        for (std::size_t lane = 0; lane < table.size(); lane += 16)
            table[lane + (letter & 0x0F)] = letter;
    }
    return table;
}

alignas(64) constexpr std::array<std::uint8_t, 64> LettersThreeBack = PairedLetters(3);
alignas(64) constexpr std::array<std::uint8_t, 64> LettersTwoBack = PairedLetters(2);

// The search's state as it walks the candidate colons from left to right. The
// first time an entry matches is its first occurrence, so only entries earlier
// in the table than the best so far need trying, and "mms:" ends the search.
struct SchemeWalk {
    explicit SchemeWalk(std::span<const std::uint8_t> bytes) : payload(bytes) {}

    std::span<const std::uint8_t> payload;
    std::optional<PatternHit> best;
    std::size_t limit = SchemeWords.size();

    // False once nothing better can be found.
    bool Visit(std::size_t colon)
    {
        const std::size_t i = FirstMatch(SchemeWords, WordBefore(payload, colon), limit);
        if (i < limit) {
            best = PatternHit{i, colon + 1 - SchemeWords[i].length};
            limit = i;
        }
        return limit > 0;
    }

    // Every ':' from `from` on, one by one.
    std::optional<PatternHit> FinishFrom(std::size_t from)
    {
        VisitEachByte(payload.subspan(from), ':', [&](std::size_t at) { return Visit(from + at); });
        return best;
    }

    // Visits the candidates of one block, marked in `mask` from `at` on.
    bool VisitMask(std::size_t at, std::uint64_t mask)
    {
        for (; mask != 0; mask &= mask - 1) {
            if (!Visit(at + static_cast<std::size_t>(std::countr_zero(mask))))
                return false;
        }
        return true;
    }
};

constexpr std::size_t BlockSize = 64;

// Blocks start at ColonBack so that the paired byte of every place in one is
// received; a ':' before that cannot end a scheme.
std::size_t WholeBlocks(std::size_t size, std::size_t at) { return at <= size ? (size - at) / BlockSize : 0; }

// A block that holds candidates: where it starts, one bit per candidate.
// With no bits, `at` is where the whole blocks end.
struct MarkedBlock {
    std::size_t at;
    std::uint64_t marks;
};

using NextMarkedBlock = MarkedBlock (*)(std::span<const std::uint8_t>, std::size_t);

// Next runs the filter's loop in a function of its own that calls nothing: a
// call inside the loop would clobber the vector registers that hold the
// filter's constants, and rebuilding them per block costs as much as the
// filter.
template <NextMarkedBlock Next>
std::optional<PatternHit> FindByBlocks(std::span<const std::uint8_t> payload)
{
    SchemeWalk walk(payload);
    if (payload.size() < ColonBack + BlockSize)
        return walk.FinishFrom(0);
    std::size_t at = ColonBack;
    for (MarkedBlock block = Next(payload, at); block.marks != 0; block = Next(payload, at)) {
        if (!walk.VisitMask(block.at, block.marks))
            return walk.best;
        at = block.at + BlockSize;
    }
    at = ColonBack + WholeBlocks(payload.size(), ColonBack) * BlockSize;
    // The bytes after the last whole block: one more block that ends with the
    // payload, its places before `at` already done.
    if (at < payload.size()) {
        const std::size_t start = payload.size() - BlockSize;
        walk.VisitMask(start, Next(payload, start).marks & (~std::uint64_t{0} << (at - start)));
    }
    return walk.best;
}

std::optional<PatternHit> FindByColons(std::span<const std::uint8_t> payload)
{
    return SchemeWalk(payload).FinishFrom(0);
}

#if VEXMORA_X86
struct Sse2Filter {
    __m128i colon;
    __m128i fold;
    __m128i m;
    __m128i s;
    __m128i t;
};

// Bytes of `at - back` that are `first` or `second` in small letters.
__m128i PairedAt16(const std::uint8_t* at, std::size_t back, __m128i first, __m128i second, __m128i fold)
{
    const __m128i bytes = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - back)), fold);
    return _mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second));
}

__m128i Candidates16(const std::uint8_t* at, const Sse2Filter& filter)
{
    const __m128i here = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), filter.colon);
    const __m128i paired = _mm_and_si128(PairedAt16(at, 3, filter.m, filter.t, filter.fold),
                                         PairedAt16(at, 2, filter.m, filter.s, filter.fold));
    return _mm_and_si128(here, paired);
}

std::uint64_t Bits16(__m128i marks, int shift)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(marks))) << shift;
}

MarkedBlock NextMarkedBlockSse2(std::span<const std::uint8_t> payload, std::size_t at)
{
    const Sse2Filter filter{_mm_set1_epi8(':'), _mm_set1_epi8(FoldCase), _mm_set1_epi8('m'), _mm_set1_epi8('s'),
                            _mm_set1_epi8('t')};
    for (std::size_t left = WholeBlocks(payload.size(), at); left > 0; --left, at += BlockSize) {
        const std::uint8_t* block = payload.data() + at;
        const __m128i a = Candidates16(block, filter);
        const __m128i b = Candidates16(block + 16, filter);
        const __m128i c = Candidates16(block + 32, filter);
        const __m128i d = Candidates16(block + 48, filter);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            return {at, Bits16(a, 0) | Bits16(b, 16) | Bits16(c, 32) | Bits16(d, 48)};
    }
    return {at, 0};
}

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// Bytes of `at - back` whose small-letter form is in `letters` (a PairedLetters
// table in both halves).
__m256i PairedAt(const std::uint8_t* at, std::size_t back, __m256i letters, __m256i fold)
{
    const __m256i bytes = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - back)), fold);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, bytes), bytes);
}

struct Avx2Filter {
    __m256i colon;
    __m256i fold;
    __m256i threeBack;
    __m256i twoBack;
};

__m256i Candidates32(const std::uint8_t* at, const Avx2Filter& filter)
{
    const __m256i here = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), filter.colon);
    const __m256i paired = _mm256_and_si256(PairedAt(at, 3, filter.threeBack, filter.fold),
                                            PairedAt(at, 2, filter.twoBack, filter.fold));
    return _mm256_and_si256(here, paired);
}

__m256i Lanes32(const std::array<std::uint8_t, 64>& table)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

std::uint64_t Bits32(__m256i marks, int shift)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(marks))) << shift;
}

MarkedBlock NextMarkedBlockAvx2(std::span<const std::uint8_t> payload, std::size_t at)
{
    const Avx2Filter filter{_mm256_set1_epi8(':'), _mm256_set1_epi8(FoldCase), Lanes32(LettersThreeBack),
                            Lanes32(LettersTwoBack)};
    for (std::size_t left = WholeBlocks(payload.size(), at); left > 0; --left, at += BlockSize) {
        const std::uint8_t* block = payload.data() + at;
        const __m256i a = Candidates32(block, filter);
        const __m256i b = Candidates32(block + 32, filter);
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any))
            return {at, Bits32(a, 0) | Bits32(b, 32)};
    }
    return {at, 0};
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

// The AVX2 filter 64 bytes a step, its three tests chained through one mask.
MarkedBlock NextMarkedBlockAvx512(std::span<const std::uint8_t> payload, std::size_t at)
{
    const __m512i colon = _mm512_set1_epi8(':'), fold = _mm512_set1_epi8(FoldCase);
    const __m512i threeBack = _mm512_loadu_si512(LettersThreeBack.data());
    const __m512i twoBack = _mm512_loadu_si512(LettersTwoBack.data());
    for (std::size_t left = WholeBlocks(payload.size(), at); left > 0; --left, at += BlockSize) {
        const std::uint8_t* block = payload.data() + at;
        const __m512i three = _mm512_or_si512(_mm512_loadu_si512(block - 3), fold);
        const __m512i two = _mm512_or_si512(_mm512_loadu_si512(block - 2), fold);
        __mmask64 marks = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(block), colon);
        marks = _mm512_mask_cmpeq_epi8_mask(marks, _mm512_shuffle_epi8(threeBack, three), three);
        marks = _mm512_mask_cmpeq_epi8_mask(marks, _mm512_shuffle_epi8(twoBack, two), two);
        if (marks != 0)
            return {at, marks};
    }
    return {at, 0};
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

} // namespace

bool CpuHas(SchemeSearchKind kind)
{
#if VEXMORA_X86
    __builtin_cpu_init();
    switch (kind) {
    case SchemeSearchKind::Avx2:
        return __builtin_cpu_supports("avx2");
    case SchemeSearchKind::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    default:
        return true;
    }
#else
    return kind == SchemeSearchKind::ByColons;
#endif
}

std::optional<PatternHit> FindStreamSchemeWith(SchemeSearchKind kind, std::span<const std::uint8_t> payload)
{
    switch (kind) {
#if VEXMORA_X86
    case SchemeSearchKind::Sse2:
        return FindByBlocks<NextMarkedBlockSse2>(payload);
    case SchemeSearchKind::Avx2:
        return FindByBlocks<NextMarkedBlockAvx2>(payload);
    case SchemeSearchKind::Avx512:
        return FindByBlocks<NextMarkedBlockAvx512>(payload);
#endif
    default:
        return FindByColons(payload);
    }
}

std::optional<PatternHit> FindStreamScheme(std::span<const std::uint8_t> payload)
{
#if VEXMORA_X86
    static const SchemeSearchKind fastest = CpuHas(SchemeSearchKind::Avx512) ? SchemeSearchKind::Avx512
        : CpuHas(SchemeSearchKind::Avx2)                                     ? SchemeSearchKind::Avx2
                                                                             : SchemeSearchKind::Sse2;
    return FindStreamSchemeWith(fastest, payload);
#else
    return FindByColons(payload);
#endif
}
