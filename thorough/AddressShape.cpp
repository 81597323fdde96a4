#include "AddressShape.h"

#include "ByteScan.h"
#include "CodePage936.h"

#include <algorithm>

namespace {

char Lower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

bool IsAlphanumeric(char byte)
{
    const char lower = Lower(byte);
    return (lower >= 'a' && lower <= 'z') || (byte >= '0' && byte <= '9');
}

// `lowerPattern` is already in lower case.
bool EndsWithFolded(std::string_view text, std::string_view lowerPattern)
{
    if (text.size() < lowerPattern.size())
        return false;
    const std::string_view tail = text.substr(text.size() - lowerPattern.size());
    return std::equal(tail.begin(), tail.end(), lowerPattern.begin(),
                      [](char a, char b) { return Lower(a) == b; });
}

std::string Folded(std::string_view word)
{
    std::string folded(word);
    std::transform(folded.begin(), folded.end(), folded.begin(), Lower);
    return folded;
}

bool IsSchemeName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char byte) {
        return IsAlphanumeric(byte) || byte == '+' || byte == '-' || byte == '.';
    });
}

void AddOnce(std::vector<std::string>& words, std::string word)
{
    if (std::find(words.begin(), words.end(), word) == words.end())
        words.push_back(std::move(word));
}

// A byte that may be the second half of a double-byte character.
bool MayBeTrailByte(std::uint8_t byte) { return byte >= 0x40 && byte != 0x7F && byte != 0xFF; }

// Bytes that close a sentence rather than belong to the address before them.
bool ClosesSentence(char byte)
{
    return byte == '.' || byte == ',' || byte == ';' || byte == ':' || byte == '!';
}

} // namespace

AddressShape::AddressShape(const AddressPatterns& patterns)
{
    for (const std::string& scheme : patterns.schemes) {
        std::string folded = Folded(scheme);
        if (folded.empty() || folded.back() != ':')
            folded.push_back(':');
        if (folded.size() <= LongestScheme && IsSchemeName(std::string_view(folded).substr(0, folded.size() - 1)))
            AddOnce(schemes, std::move(folded));
    }
    for (const std::string& extension : patterns.extensions) {
        std::string folded = Folded(extension);
        if (folded.empty() || folded.front() != '.')
            folded.insert(folded.begin(), '.');
        if (folded.size() > 1)
            AddOnce(extensions, std::move(folded));
    }
}

const std::array<bool, 256>& AddressShape::AddressBytes()
{
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> bytes{};
        for (int byte = 0; byte < 256; ++byte)
            bytes[static_cast<std::size_t>(byte)] = byte >= 0x80 || IsAlphanumeric(static_cast<char>(byte));
        for (const char byte : std::string_view("-._~:/?#[]@!$&*+,;=%()"))
            bytes[static_cast<std::uint8_t>(byte)] = true;
        return bytes;
    }();
    return table;
}

std::size_t AddressShape::SchemeEndingWith(std::string_view before) const
{
    for (const std::string& scheme : schemes) {
        if (!EndsWithFolded(before, scheme))
            continue;
        if (before.size() == scheme.size() || !IsAlphanumeric(before[before.size() - scheme.size() - 1]))
            return scheme.size();
    }
    return 0;
}

std::size_t AddressShape::AddressLength(std::string_view run, std::size_t schemeLength) const
{
    std::size_t end = run.size();
    const auto opening = std::count(run.begin(), run.end(), '(');
    auto closing = std::count(run.begin(), run.end(), ')');
    while (end > schemeLength) {
        const char last = run[end - 1];
        if (!ClosesSentence(last) && !(last == ')' && closing > opening))
            break;
        if (last == ')')
            --closing;
        --end;
    }
    const std::string_view path = run.substr(0, std::min(end, run.find_first_of("?#", schemeLength)));
    for (const std::string& extension : extensions) {
        // A file name of at least one byte before the extension.
        if (path.size() > schemeLength + extension.size() && EndsWithFolded(path, extension)
            && path[path.size() - extension.size() - 1] != '/')
            return end;
    }
    return 0;
}

std::optional<AddressSearch::SchemeHit> AddressSearch::NextScheme(const AddressShape& shape,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::size_t from) const
{
    constexpr std::size_t window = AddressShape::LongestScheme + 1;
    std::optional<SchemeHit> hit;
    VisitEachByte(bytes.subspan(from), ':', [&](std::size_t at) {
        const std::size_t colon = from + at;
        const char* data = reinterpret_cast<const char*>(bytes.data());
        std::array<char, 2 * window> joined{};
        std::string_view before;
        if (colon + 1 >= window) {
            before = std::string_view(data + colon + 1 - window, window);
        } else {
            // The scheme may begin in the piece before this one.
            const std::size_t fromRecent = std::min<std::size_t>(recentLength, window - colon - 1);
            std::copy_n(recent.begin() + (recentLength - fromRecent), fromRecent, joined.begin());
            std::copy_n(data, colon + 1, joined.begin() + static_cast<std::ptrdiff_t>(fromRecent));
            before = std::string_view(joined.data(), fromRecent + colon + 1);
        }
        std::size_t length = shape.SchemeEndingWith(before);
        // A scheme whose first byte ends a double-byte character is none.
        const std::size_t start = recentLength + colon + 1 - length;
        if (length != 0 && MayBeTrailByte(static_cast<std::uint8_t>(before[before.size() - length]))
            && OddLeadsBefore(bytes, start))
            length = 0;
        if (length != 0)
            hit = SchemeHit{colon, length};
        return length == 0;
    });
    return hit;
}

std::size_t AddressSearch::RunEnd(std::span<const std::uint8_t> bytes, std::size_t from)
{
    for (std::size_t at = from; at < bytes.size(); ++at) {
        const std::uint8_t byte = bytes[at];
        if (takesTrailByte) {
            takesTrailByte = false;
            if (MayBeTrailByte(byte))
                continue;
        }
        if (IsLeadByte(byte))
            takesTrailByte = true;
        else if (!AddressShape::IsAddressByte(byte))
            return at;
    }
    return bytes.size();
}

void AddressSearch::CloseRun(const SearchContext& context, std::string_view text) const
{
    if (text.size() > context.addressBytes)
        return;
    std::size_t schemes = 0;
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos && schemes < AddressShape::SchemesPerRun;
         colon = text.find(':', colon + 1)) {
        const std::size_t window = AddressShape::LongestScheme + 1;
        const std::size_t first = colon + 1 > window ? colon + 1 - window : 0;
        const std::size_t length = context.shape.SchemeEndingWith(text.substr(first, colon + 1 - first));
        // The run begins on a character's first byte, so its own text tells.
        if (length == 0
            || (MayBeTrailByte(static_cast<std::uint8_t>(text[colon + 1 - length]))
                && StartsOnTrailByte(text, colon + 1 - length)))
            continue;
        // The run begins with a scheme, so every scheme in it is found here.
        ++schemes;
        const std::string_view candidate = text.substr(colon + 1 - length);
        const std::size_t addressLength = context.shape.AddressLength(candidate, length);
        if (addressLength != 0)
            context.found(candidate.substr(0, addressLength));
    }
}

bool AddressSearch::OddLeadsBefore(std::span<const std::uint8_t> bytes, std::size_t position) const
{
    const auto at = [&](std::size_t index) {
        return index < recentLength ? static_cast<std::uint8_t>(recent[index]) : bytes[index - recentLength];
    };
    std::size_t leads = 0;
    while (leads < position && IsLeadByte(at(position - leads - 1)))
        ++leads;
    const bool reachesBack = leads == position;
    return (leads % 2 == 1) != (reachesBack && oddLeadsBeforeRecent);
}

void AddressSearch::Remember(std::span<const std::uint8_t> bytes)
{
    const std::size_t joined = recentLength + bytes.size();
    oddLeadsBeforeRecent = OddLeadsBefore(bytes, joined - std::min(joined, recent.size()));
    const std::size_t kept = std::min<std::size_t>(recentLength, recent.size() - std::min(recent.size(), bytes.size()));
    if (kept != recentLength)
        std::copy_n(recent.begin() + (recentLength - kept), kept, recent.begin());
    const std::size_t taken = std::min(bytes.size(), recent.size() - kept);
    std::copy_n(bytes.end() - static_cast<std::ptrdiff_t>(taken), taken, recent.begin() + static_cast<std::ptrdiff_t>(kept));
    recentLength = static_cast<std::uint8_t>(kept + taken);
}

void AddressSearch::Feed(const SearchContext& context, std::span<const std::uint8_t> bytes)
{
    Search(context, bytes, false);
}

void AddressSearch::Last(const SearchContext& context, std::span<const std::uint8_t> bytes)
{
    // After the break nothing is held and no scheme reaches back before
    // `bytes`, so every run is searched in place.
    Break(context);
    Search(context, bytes, true);
    Break(context);
}

void AddressSearch::Search(const SearchContext& context, std::span<const std::uint8_t> bytes, bool whole)
{
    const auto text = [&](std::size_t from, std::size_t to) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from);
    };
    std::size_t position = 0;
    std::size_t runStart = 0; // where this piece's part of the open run begins
    while (position < bytes.size()) {
        if (run == Run::None) {
            const auto hit = NextScheme(context.shape, bytes, position);
            if (!hit)
                break;
            run = Run::Open;
            takesTrailByte = false;
            position = hit->colon + 1;
            runStart = hit->colon + 1 >= hit->length ? hit->colon + 1 - hit->length : 0;
            if (hit->colon + 1 < hit->length) {
                const std::size_t fromRecent = hit->length - hit->colon - 1;
                if (!held.Append(context.budget, std::string_view(recent.data() + recentLength - fromRecent, fromRecent),
                                 context.addressBytes))
                    run = Run::TooLong;
            }
        }
        const std::size_t end = RunEnd(bytes, position);
        if (run == Run::Open) {
            if (end == bytes.size() && !whole) {
                if (!held.Append(context.budget, text(runStart, end), context.addressBytes)) {
                    held.Release(context.budget);
                    run = Run::TooLong;
                }
            } else if (held.Empty()) {
                CloseRun(context, text(runStart, end));
            } else {
                if (held.Append(context.budget, text(runStart, end), context.addressBytes))
                    CloseRun(context, held.View());
                held.Release(context.budget);
            }
        }
        if (end < bytes.size() || whole)
            run = Run::None;
        position = end;
        runStart = 0;
    }
    Remember(bytes);
}

void AddressSearch::Break(const SearchContext& context)
{
    if (run == Run::Open)
        CloseRun(context, held.View());
    held.Release(context.budget);
    run = Run::None;
    recentLength = 0;
    oddLeadsBeforeRecent = false;
    takesTrailByte = false;
}

void AddressSearch::Release(MemoryBudget& budget)
{
    held.Release(budget);
    run = Run::None;
    recentLength = 0;
    oddLeadsBeforeRecent = false;
    takesTrailByte = false;
}

std::vector<std::string> FindAddresses(const AddressShape& shape, std::string_view text, std::size_t addressBytes)
{
    std::vector<std::string> addresses;
    MemoryBudget budget(SIZE_MAX);
    const std::function<void(std::string_view)> found = [&](std::string_view address) {
        addresses.emplace_back(address);
    };
    const SearchContext context{shape, budget, addressBytes, found};
    AddressSearch search;
    search.Feed(context, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    search.Break(context);
    return addresses;
}
