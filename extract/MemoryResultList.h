#pragma once

#include "ResultList.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// A result list held in memory, its bytes kept exactly as appended.
//
// Holds() answers from an index of the stream addresses that the text is known
// to hold, and scans only what the index cannot answer for; its answers are
// always those of HoldsByScan().
class MemoryResultList final : public ResultList {
public:
    std::string_view WholeText() const override { return text; }
    void AppendLine(std::string_view line) override;
    bool Holds(std::string_view address) const override;

private:
    // A run of the text's bytes at which that run counts as present.
    struct Piece {
        std::size_t offset;
        std::size_t length;
    };

    void IndexLine(std::size_t offset, std::size_t length);
    void AddPiece(Piece piece) const;
    // Every place of a scheme-to-extension run is kept, even where its bytes
    // repeat: what follows it differs.
    void AddRun(Piece piece);
    bool HasPiece(std::size_t hash, std::string_view bytes) const;
    std::size_t FindFromIndexedRun(std::string_view address, std::size_t runLength) const;
    std::size_t FindInUnindexedLines(std::string_view address) const;
    std::string_view Bytes(Piece piece) const { return std::string_view(text).substr(piece.offset, piece.length); }

    std::string text;
    // Keyed by the hash of the piece's bytes: each line, each run of a line
    // from a counting scheme start to an extension end, and each address that
    // Holds() found (it grows there too: what was found stays present, since
    // the text only grows).
    mutable std::unordered_multimap<std::size_t, Piece> pieces;
    // Lines that hold too many scheme and extension pairs to index.
    std::vector<Piece> unindexedLines;
};
