#include "MemoryResultList.h"

#include "CodePage936.h"
#include "StreamAddressExtractor.h"

#include <algorithm>
#include <functional>

// Why the index can answer for most addresses: an address that begins with a
// scheme (in any letter case), holds an extension (in any letter case) and
// holds no CR LF nor ends with CR can only stand inside one appended line,
// because its first byte is a letter, so it cannot begin on the LF between
// two lines, it cannot end on the CR, and covering any other byte of that
// CR LF would mean holding all of it. The lead-byte run before a place in a
// line stops at the LF that ends the line before, so whether an occurrence
// counts depends on its own line only. Indexing, per line, every run from a
// counting scheme start to an extension end therefore indexes, at every
// counting occurrence of such an address, the run from its start to the end
// of its last extension: the index lists where that run stands, and the rest
// of the address is compared there.

namespace {

// A line with more scheme-extension pairs than this is left to the scan, so
// that a line full of patterns cannot blow the index up.
constexpr std::size_t MaxPiecesPerLine = 256;

constexpr std::size_t LongestScheme = std::ranges::max(StreamSchemes, {}, &std::string_view::size).size();

std::size_t Hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

char Folded(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

std::string FoldedCopy(std::string_view bytes)
{
    std::string folded(bytes);
    std::ranges::transform(folded, folded.begin(), Folded);
    return folded;
}

// Where any pattern of `table` occurs in `line`, in any letter case, every
// occurrence once: its first byte, or with `ends` the byte after its last.
template <std::size_t N>
std::vector<std::size_t> Occurrences(std::string_view line, const std::array<std::string_view, N>& table, bool ends)
{
    const std::string folded = FoldedCopy(line);
    std::vector<std::size_t> found;
    for (const auto pattern : table) {
        if (FoldedCopy(pattern) != pattern)
            continue; // the table lists each pattern in lower case too
        for (auto at = folded.find(pattern); at != std::string::npos; at = folded.find(pattern, at + 1))
            found.push_back(ends ? at + pattern.size() : at);
    }
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// The length of the run of `address` from its scheme to the end of its last
// extension, when the index answers for it (see above); 0 otherwise.
std::size_t IndexedRunOf(std::string_view address)
{
    if (address.find("\r\n") != std::string_view::npos || address.ends_with('\r'))
        return 0;
    const std::string folded = FoldedCopy(address.substr(0, LongestScheme));
    if (std::ranges::none_of(StreamSchemes, [&](std::string_view scheme) { return folded.starts_with(scheme); }))
        return 0;
    const std::vector<std::size_t> ends = Occurrences(address, MediaExtensions, true);
    return ends.empty() ? 0 : ends.back();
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
            // A run that ends the line is followed by CR LF, which no
            // address it answers for goes on into: any place of it will do.
            if (end == length)
                AddPiece({offset + start, end - start});
            else if (end > start)
                AddRun({offset + start, end - start});
        }
    }
}

void MemoryResultList::AddPiece(Piece piece) const
{
    const std::size_t hash = Hash(Bytes(piece));
    if (!HasPiece(hash, Bytes(piece)))
        pieces.emplace(hash, piece);
}

void MemoryResultList::AddRun(Piece piece)
{
    pieces.emplace(Hash(Bytes(piece)), piece);
}

bool MemoryResultList::HasPiece(std::size_t hash, std::string_view bytes) const
{
    const auto [first, last] = pieces.equal_range(hash);
    return std::any_of(first, last, [&](const auto& entry) { return Bytes(entry.second) == bytes; });
}

std::size_t MemoryResultList::FindFromIndexedRun(std::string_view address, std::size_t runLength) const
{
    const std::string_view run = address.substr(0, runLength);
    const auto [first, last] = pieces.equal_range(Hash(run));
    for (auto entry = first; entry != last; ++entry) {
        const Piece piece = entry->second;
        if (Bytes(piece) == run && std::string_view(text).substr(piece.offset, address.size()) == address)
            return piece.offset;
    }
    return std::string_view::npos;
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
    std::size_t at = std::string_view::npos;
    if (const std::size_t runLength = IndexedRunOf(address); runLength != 0) {
        at = FindFromIndexedRun(address, runLength);
        if (at == std::string_view::npos)
            at = FindInUnindexedLines(address);
    } else {
        at = FindCounting(text, address, 0, text.size());
    }
    if (at == std::string_view::npos)
        return false;
    pieces.emplace(hash, Piece{at, address.size()});
    return true;
}
