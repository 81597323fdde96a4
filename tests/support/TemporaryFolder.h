#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A fresh, empty folder of the test's own under the temporary folder, removed
// with all it holds when the test ends. It is the folder's path, so that a
// test writes `folder / "name"` as with any path. `perms` opens it to the
// test users who must reach what is inside (mkdtemp makes it owner-only).
class TemporaryFolder : public std::filesystem::path {
public:
    explicit TemporaryFolder(const std::string& prefix,
                             std::filesystem::perms perms = std::filesystem::perms::owner_all)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        std::filesystem::path::operator=(pattern);
        std::filesystem::permissions(*this, perms);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(*this, ignored);
    }
};
