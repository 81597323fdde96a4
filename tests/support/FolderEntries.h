#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The names in `folder`, sorted: what a test compares to show that nothing
// was left behind, or nothing was created, beside the file it wrote.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
