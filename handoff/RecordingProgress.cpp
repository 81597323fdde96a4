#include "RecordingProgress.h"

#include <charconv>

namespace {

// A whole decimal number, or nothing ("N/A", a negative start time).
bool ReadCount(std::string_view text, std::int64_t& value)
{
    std::int64_t read = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    if (error != std::errc() || end != text.data() + text.size() || read < 0)
        return false;
    value = read;
    return true;
}

} // namespace

void RecordingProgress::Take(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "total_size")
        ReadCount(value, bytes);
    else if (key == "out_time_us")
        ReadCount(value, microseconds);
    else if (key == "progress")
        ended = value == "end";
}
