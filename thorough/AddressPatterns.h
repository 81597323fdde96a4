#pragma once

#include <string>
#include <vector>

// What users may look for beyond the built-in tables; any letter case.
struct AddressPatterns {
    std::vector<std::string> schemes;    // e.g. "mms:", "mmst:", "rtsp:"
    std::vector<std::string> extensions; // e.g. ".wmv", ".rm"
    static AddressPatterns Default();    // the built-in tables
    // The built-in tables and the user's own words after them.
    static AddressPatterns DefaultWith(const std::vector<std::string>& moreSchemes,
                                       const std::vector<std::string>& moreExtensions);
};
