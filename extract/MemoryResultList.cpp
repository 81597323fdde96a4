#include "MemoryResultList.h"

#include "CodePage936.h"
#include "StreamAddressExtractor.h"

#include <algorithm>
#include <functional>

// Why the index can answer for most addresses: an address that begins with a
// scheme, ends with an extension and holds no CR LF can only stand inside one
// appended line, because its first and last bytes are letters, so it cannot
// begin or end on the CR LF between two lines, and covering any byte of that
// CR LF would mean holding all of it. The lead-byte run before a place in a
// line stops at the LF that ends the line before, so whether an occurrence
// counts depends on its own line only. Indexing, per line, every run from a
// counting scheme start to an extension end therefore covers every counting
// occurrence of such an address.

namespace {

// A line with more scheme-extension pairs than this is left to the scan, so
// that a line full of patterns cannot blow the index up.
constexpr std::size_t MaxPiecesPerLine = 256;

std::size_t Hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// Where any pattern of `table` occurs in `line`, every occurrence: its first
// byte, or with `ends` the byte after its last.
template <std::size_t N>
std::vector<std::size_t> Occurrences(std::string_view line, const std::array<std::string_view, N>& table, bool ends)
{
    std::vector<std::size_t> found;
    for (const auto pattern : table) {
        for (auto at = line.find(pattern); at != std::string_view::npos; at = line.find(pattern, at + 1))
            found.push_back(ends ? at + pattern.size() : at);
    }
    return found;
}

template <std::size_t N>
bool StartsWithAny(std::string_view bytes, const std::array<std::string_view, N>& table)
{
    return std::ranges::any_of(table, [&](std::string_view pattern) { return bytes.starts_with(pattern); });
}

template <std::size_t N>
bool EndsWithAny(std::string_view bytes, const std::array<std::string_view, N>& table)
{
    return std::ranges::any_of(table, [&](std::string_view pattern) { return bytes.ends_with(pattern); });
}

bool IndexAnswersFor(std::string_view address)
{
    return StartsWithAny(address, StreamSchemes) && EndsWithAny(address, MediaExtensions)
        && address.find("\r\n") == std::string_view::npos;
}

// First occurrence of `address` in text[from, to) that does not begin on the
// second byte of a double-byte character.
std::size_t FindCounting(std::string_view text, std::string_view address, std::size_t from, std::size_t to)
{
    const std::string_view window = text.substr(0, to);
    for (auto at = window.find(address, from); at != std::string_view::npos; at = window.find(address, at + 1)) {
        if (!StartsOnTrailByte(text, at))
            return at;
    }
    return std::string_view::npos;
}

} // namespace

void MemoryResultList::AppendLine(std::string_view line)
{
    const std::size_t offset = text.size();
    text.append(line);
    text.append("\r\n");
    if (!line.empty())
        IndexLine(offset, line.size());
}

void MemoryResultList::IndexLine(std::size_t offset, std::size_t length)
{
    // The line counts at its own start: the LF before it is no lead byte.
    AddPiece({offset, length});

    const std::string_view line = Bytes({offset, length});
    std::vector<std::size_t> starts = Occurrences(line, StreamSchemes, false);
    std::erase_if(starts, [&](std::size_t at) { return StartsOnTrailByte(text, offset + at); });
    const std::vector<std::size_t> ends = Occurrences(line, MediaExtensions, true);
    if (starts.size() * ends.size() > MaxPiecesPerLine) {
        unindexedLines.push_back({offset, length});
        return;
    }
    for (const std::size_t start : starts) {
        for (const std::size_t end : ends) {
            if (end > start)
                AddPiece({offset + start, end - start});
        }
    }
}

void MemoryResultList::AddPiece(Piece piece) const
{
    const std::size_t hash = Hash(Bytes(piece));
    if (!HasPiece(hash, Bytes(piece)))
        pieces.emplace(hash, piece);
}

bool MemoryResultList::HasPiece(std::size_t hash, std::string_view bytes) const
{
    const auto [first, last] = pieces.equal_range(hash);
    return std::any_of(first, last, [&](const auto& entry) { return Bytes(entry.second) == bytes; });
}

std::size_t MemoryResultList::FindInUnindexedLines(std::string_view address) const
{
    for (const Piece line : unindexedLines) {
        const std::size_t at = FindCounting(text, address, line.offset, line.offset + line.length);
        if (at != std::string_view::npos)
            return at;
    }
    return std::string_view::npos;
}

bool MemoryResultList::Holds(std::string_view address) const
{
    if (address.empty())
        return false;
    const std::size_t hash = Hash(address);
    if (HasPiece(hash, address))
        return true;
    const std::size_t at = IndexAnswersFor(address) ? FindInUnindexedLines(address)
                                                    : FindCounting(text, address, 0, text.size());
    if (at == std::string_view::npos)
        return false;
    pieces.emplace(hash, Piece{at, address.size()});
    return true;
}
