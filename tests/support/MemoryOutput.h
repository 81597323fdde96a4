#pragma once

#include "ResultOutput.h"

#include <string>

// The scanner's output kept in memory, to compare with what was found.
class MemoryOutput final : public ResultOutput {
public:
    bool Write(std::string_view bytes) override
    {
        written.append(bytes);
        return true;
    }
    bool Finish() override { return true; }

    std::string written;
};
