#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Small readers of HTTP and RTSP message text (RFC 9110, RFC 9112): field
// names and values, numbers and versions. All take the text as it stands
// and never fail but by saying no.
namespace HttpText {

char Lower(char byte);

// `text` equals `lower` (already in lower case) in any letter case.
bool SameFolded(std::string_view text, std::string_view lower);

// Without the blanks and tabs around it.
std::string_view Trimmed(std::string_view text);

// Without a trailing LF or CR LF.
std::string_view WithoutLineEnd(std::string_view line);

// A token (tchar, RFC 9110, 5.6.2) of at least one byte.
bool IsToken(std::string_view text);

bool IsDigits(std::string_view text);

// "HTTP/1.0", "HTTP/1.1" or "RTSP/1.0"; sets `rtsp`.
bool IsVersion(std::string_view text, bool& rtsp);

// Decimal digits, up to 18 after any leading zeros.
std::optional<std::uint64_t> Decimal(std::string_view text);

// Hexadecimal digits, up to 15 after any leading zeros, as a chunk size is
// written.
std::optional<std::uint64_t> Hexadecimal(std::string_view text);

// The last coding of a Transfer-Encoding list.
std::string_view LastCoding(std::string_view value);

} // namespace HttpText
