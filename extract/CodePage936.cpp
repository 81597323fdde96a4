#include "CodePage936.h"

bool StartsOnTrailByte(std::string_view text, std::size_t position)
{
    std::size_t run = 0;
    while (run < position && IsLeadByte(static_cast<std::uint8_t>(text[position - run - 1])))
        ++run;
    return run % 2 == 1;
}
