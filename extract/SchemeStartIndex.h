#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Answers the duplicate test for the runs it is made for: a run that begins
// with 1 to LongestScheme scheme bytes (ASCII letters, digits, '+', '-',
// '.') followed by ":/", and holds no CR and no LF. Every address the
// scanners and the window list looks like that.
//
// Why such a run needs only the places a scheme starts. A run without CR
// and LF cannot cover a line end, so it stands inside one line; the lead
// bytes before a place stop at the LF before the line, so whether the place
// counts (it does not begin on the second byte of a double-byte character)
// depends on its own line only. Where the run stands, the line holds the
// same scheme bytes and ":/", so the place is a start: a counting place at
// most LongestScheme scheme bytes before a ":/". And the run is a prefix of
// the line's bytes from that start up to the next CR or LF. The index keeps,
// for every start of every line, those bytes (a key) in a trie whose edges
// point into the list's text, and answers whether the run is a prefix of a
// key: the same answer as the scan, for such a run, whatever the lines hold.
//
// Cost: a question walks the run once (a hashed step per node); a key adds
// at most two nodes and two edges and walks at most its own length, so a
// line costs the sum of its keys' lengths, which the list keeps within
// KeyBytesPerLineByte times the line's (a line past that is answered
// otherwise). A start costs some 40 bytes, an ordinary address 3 to 5 of
// them.
class SchemeStartIndex {
public:
    static constexpr std::size_t LongestScheme = 16;
    static constexpr std::size_t KeyBytesPerLineByte = 16;

    // A key: bytes [from, to) of a line, from a start to the next CR or LF.
    struct Key {
        std::size_t from;
        std::size_t to;
    };

    // Whether Holds() answers for `run`.
    static bool Answers(std::string_view run);
    // The keys of a line, in the line's own offsets.
    static std::vector<Key> KeysOf(std::string_view line);
    // Whether the keys' lengths stay within the bound for a line of
    // `lineBytes` bytes.
    static bool Affordable(const std::vector<Key>& keys, std::size_t lineBytes);

    // Adds the keys of the line that stands at `lineOffset` in `text`, the
    // list's whole text, whose bytes must stay as they are from then on.
    void Add(std::string_view text, std::size_t lineOffset, const std::vector<Key>& keys);
    // For a run that Answers() takes, over the same text.
    bool Holds(std::string_view text, std::string_view run) const;

    // Bytes held now, counted by capacity.
    std::size_t MemoryUsed() const;
    // What adding `keys` keys may add to MemoryUsed(), and hold for a
    // moment beside it while the storage grows.
    std::size_t LargestGrowth(std::size_t keys) const;

private:
    // A node's edge from its parent carries text bytes [from, to).
    struct Node {
        std::uint32_t from;
        std::uint32_t to;
    };

    void Reserve(std::size_t keys);
    void Insert(std::string_view text, std::size_t from, std::size_t to);
    std::uint32_t NewNode(std::size_t from, std::size_t to);
    std::uint32_t Child(std::uint32_t node, std::uint8_t byte) const;
    void SetChild(std::uint32_t node, std::uint8_t byte, std::uint32_t child);
    void Replace(std::uint32_t node, std::uint8_t byte, std::uint32_t child);
    std::size_t SlotsFor(std::size_t edgeCount) const;

    std::vector<Node> nodes{Node{0, 0}};
    // Open addressing over (parent, first byte); a slot of 0 is empty, as
    // the root is nobody's child.
    std::vector<std::uint64_t> table;
    std::size_t edges = 0;
};
