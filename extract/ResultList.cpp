#include "ResultList.h"

#include "CodePage936.h"

bool ResultList::HoldsByScan(std::string_view address) const
{
    const std::string_view text = WholeText();
    if (address.empty())
        return false;
    // An occurrence that begins on the second byte of a double-byte character
    // is not one; the search goes on from the byte after its first byte.
    for (std::size_t from = 0;; ++from) {
        from = text.find(address, from);
        if (from == std::string_view::npos)
            return false;
        if (!StartsOnTrailByte(text, from))
            return true;
    }
}
