#include "CaptureProtocol.h"

#include <charconv>

std::string FailureMessage(int code)
{
    return CaptureMessage::Failure + std::to_string(static_cast<std::uint32_t>(code));
}

std::optional<std::uint32_t> FailureCode(std::string_view digits)
{
    // from_chars alone would accept a leading '-' or stop at the first
    // non-digit; the whole text must be the number.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return code;
}
