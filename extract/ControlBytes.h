#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How an address shows its control bytes (C0 and DEL) to a person: each as
// \xNN, NN in lower-case hex. On a terminal those bytes would act (colours,
// titles, clipboard writes through OSC 52); in the window a line feed would
// break one address into many lines. vexmora-scan and the window escape them
// alike, so an address reads the same in both; the bytes kept, saved and
// handed on never change.
//
// None of these bytes can be the second byte of a double-byte character of
// code page 936, so escaping them splits no character; the runs between
// them are converted each on its own, so that an escape's backslash is never
// read as the second byte of a lead byte before it.
constexpr bool IsControlByte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

inline void AppendEscapedByte(unsigned char byte, std::string& shown)
{
    static constexpr char Digits[] = "0123456789abcdef";
    shown += "\\x";
    shown += Digits[byte >> 4];
    shown += Digits[byte & 0x0F];
}

// Hands the runs of `text` without control bytes to `run`, and each control
// byte between them, escaped, to `escape`, in order; both take a
// std::string_view.
template <typename Run, typename Escape>
void SplitAtControlBytes(std::string_view text, Run&& run, Escape&& escape)
{
    std::string escaped;
    while (!text.empty()) {
        std::size_t length = 0;
        while (length < text.size() && !IsControlByte(static_cast<unsigned char>(text[length])))
            ++length;
        if (length > 0)
            run(text.substr(0, length));
        if (length == text.size())
            return;
        escaped.clear();
        AppendEscapedByte(static_cast<unsigned char>(text[length]), escaped);
        escape(std::string_view(escaped));
        text.remove_prefix(length + 1);
    }
}
