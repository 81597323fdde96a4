#pragma once

#include "AddressPatterns.h"
#include "MemoryBudget.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The shape of a stream address as users copy it out of pages and requests.
//
// A scheme of the table (any letter case) that does not follow an ASCII
// letter or digit ("xmms://" holds no "mms:"), and whose first byte is not
// the second half of a code page 936 character (see below), starts a run of
// address bytes:
// ASCII letters, digits, -._~:/?#[]@!$&*+,;=%() and bytes of 0x80 and above.
// A byte 0x81..0xFE takes the byte after it along when that byte is 0x40 or
// above (but not 0x7F), as the second half of a code page 936 character may
// be '\' or '|'. Anything else (blanks, control bytes, quotes, '<', '>') or
// the end of the text ends the run. The run is an address when, after the
// trailing '.', ',', ';', ':', '!' that close a sentence (and a ')' that
// closes no '(' of the run) are dropped, its path (the part before the
// first '?' or '#') ends with an extension of the table (any letter case)
// that follows a file name of at least one byte. The query and fragment stay
// part of the address. A scheme inside a run starts an address of its own
// too ("...?next=rtsp://h/b.rm"), up to SchemesPerRun schemes a run, which
// keeps the work on hostile text linear.
class AddressShape {
public:
    // Schemes gain a ':' and extensions a '.' where they lack one; schemes
    // that are empty, longer than LongestScheme or hold anything but
    // letters, digits, '+', '-' and '.' are left out, and so are empty
    // extensions.
    explicit AddressShape(const AddressPatterns& patterns);

    static constexpr std::size_t LongestScheme = 16;
    static constexpr std::size_t SchemesPerRun = 16;

    // Length of the scheme whose ':' is the last byte of `before`, or 0.
    // `before` ends with the ':' and holds either the whole text before it
    // or at least LongestScheme + 1 bytes.
    std::size_t SchemeEndingWith(std::string_view before) const;

    // Length of the address that the run `run`, beginning with a scheme of
    // `schemeLength` bytes, yields, or 0 when it yields none.
    std::size_t AddressLength(std::string_view run, std::size_t schemeLength) const;

    static bool IsAddressByte(std::uint8_t byte) { return AddressBytes()[byte]; }

private:
    static const std::array<bool, 256>& AddressBytes();

    std::vector<std::string> schemes;    // lower case, each ending in ':'
    std::vector<std::string> extensions; // lower case, each beginning with '.'
};

// What an incremental search needs beside its own state, lent for one call
// so that each connection's search stays small.
struct SearchContext {
    const AddressShape& shape;
    MemoryBudget& budget;
    std::size_t addressBytes;
    const std::function<void(std::string_view)>& found;
};

// The search over one text that arrives in pieces: an address split across
// pieces is found once, when the byte after it (or the text's end) arrives.
// Between pieces it keeps only the open run (at most addressBytes bytes)
// and the last few bytes, which may still begin a scheme.
class AddressSearch {
public:
    AddressSearch() = default;
    AddressSearch(const AddressSearch&) = delete;
    AddressSearch& operator=(const AddressSearch&) = delete;

    void Feed(const SearchContext& context, std::span<const std::uint8_t> bytes);
    // The text ends here; what follows is a new text.
    void Break(const SearchContext& context);
    // Ends the text, then searches `bytes` as a whole text of its own where
    // they lie: it takes no memory, so a connection dropped to make room
    // can still be searched.
    void Last(const SearchContext& context, std::span<const std::uint8_t> bytes);
    // Forgets everything held, without searching it.
    void Release(MemoryBudget& budget);

private:
    enum class Run : std::uint8_t { None, Open, TooLong };

    // `whole`: the bytes are a text of their own, so no run outlives them.
    void Search(const SearchContext& context, std::span<const std::uint8_t> bytes, bool whole);
    std::size_t RunEnd(std::span<const std::uint8_t> bytes, std::size_t from);
    struct SchemeHit {
        std::size_t colon;  // in the piece
        std::size_t length; // may reach back into `recent`
    };
    std::optional<SchemeHit> NextScheme(const AddressShape& shape, std::span<const std::uint8_t> bytes,
                                        std::size_t from) const;
    void CloseRun(const SearchContext& context, std::string_view run) const;
    void Remember(std::span<const std::uint8_t> bytes);
    // Whether the run of lead bytes just before `position`, in the text of
    // `recent` followed by `bytes`, has an odd length.
    bool OddLeadsBefore(std::span<const std::uint8_t> bytes, std::size_t position) const;

    BudgetedText held; // the open run, when it began in an earlier piece
    std::array<char, AddressShape::LongestScheme> recent{}; // the text's last bytes
    std::uint8_t recentLength = 0;
    bool oddLeadsBeforeRecent = false; // of the run of lead bytes before `recent`
    Run run = Run::None;
    bool takesTrailByte = false;
};

// Every address in `text`, in order.
std::vector<std::string> FindAddresses(const AddressShape& shape, std::string_view text,
                                       std::size_t addressBytes = std::size_t{64} << 10);
