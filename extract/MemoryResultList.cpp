#include "MemoryResultList.h"

void MemoryResultList::AppendLine(std::string_view line)
{
    text.append(line);
    text.append("\r\n");
}
