#include "CaptureProtocol.h"

#include <charconv>

namespace {

std::size_t EntryLength(std::string_view entries)
{
    return std::size_t{static_cast<unsigned char>(entries[0])} << 8 | static_cast<unsigned char>(entries[1]);
}

} // namespace

void AppendAddress(std::string& message, std::string_view address)
{
    message.push_back(static_cast<char>(address.size() >> 8));
    message.push_back(static_cast<char>(address.size() & 0xFF));
    message.append(address);
}

bool WellFormedAddresses(std::string_view entries)
{
    if (entries.empty())
        return false;
    while (!entries.empty()) {
        if (entries.size() < 2)
            return false;
        const std::size_t length = EntryLength(entries);
        if (length == 0 || entries.size() - 2 < length)
            return false;
        entries.remove_prefix(2 + length);
    }
    return true;
}

std::string_view TakeAddress(std::string_view& entries)
{
    const std::string_view address = entries.substr(2, EntryLength(entries));
    entries.remove_prefix(2 + address.size());
    return address;
}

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
