#pragma once

#include <cstddef>
#include <string_view>

// The ordered lines of stream addresses found so far, one address a line, in
// the order found. The list only grows: nothing removes or changes a line.
//
// Its whole text is every line followed by CR LF, kept as raw bytes of code
// page 936 and never converted; an address may itself hold CR or LF bytes.
class ResultList {
public:
    virtual ~ResultList() = default;

    // All lines in order, each followed by "\r\n"; empty for an empty list.
    // The view is valid until the next AppendLine.
    virtual std::string_view WholeText() const = 0;

    // Length of the whole text in bytes, line ends included.
    std::size_t TextLength() const { return WholeText().size(); }

    // Adds `line` unchanged as a new last line: the whole text gains `line`
    // followed by "\r\n". A list that has a bound takes nothing once a line
    // did not fit: it is Full() from then on.
    virtual void AppendLine(std::string_view line) = 0;

    // True once the list's bound has refused a line.
    virtual bool Full() const { return false; }

    // True when `address` occurs anywhere in the whole text, inside a longer
    // line or across lines included, at a position that does not begin on the
    // second byte of a double-byte character. Implementations may answer from
    // an index but must always agree with HoldsByScan().
    virtual bool Holds(std::string_view address) const { return HoldsByScan(address); }

    // The plain substring test over the whole text, with the double-byte rule.
    bool HoldsByScan(std::string_view address) const;
};
