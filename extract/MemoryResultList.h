#pragma once

#include "ResultList.h"

#include <string>

// A result list held in memory, its bytes kept exactly as appended.
class MemoryResultList final : public ResultList {
public:
    std::string_view WholeText() const override { return text; }
    void AppendLine(std::string_view line) override;

private:
    std::string text;
};
