#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

// How a line of the list is shown on a terminal, which would otherwise obey
// the control sequences that an address taken from the network may carry
// (colours, titles, clipboard writes through OSC 52): every control byte (C0
// and DEL) is shown escaped as \xNN, and the text, which is in code page 936,
// is converted to the terminal's character set, any byte that does not
// convert shown escaped too. The CR LF that ends the line stays as it is;
// one inside an address is escaped, so that every address shows as one line.
//
// File names in messages are shown the same way, but they are in the
// locale's own character set, not code page 936: only what is no character
// of it is escaped, with the control bytes and, in UTF-8, the C1 controls
// (U+0080 to U+009F, which some terminals obey as they obey ESC).
class TerminalText {
public:
    // What the text to be shown is written in.
    enum class Source { CodePage936, Locale };

    // `codeset` as nl_langinfo(CODESET) names it, such as "UTF-8".
    explicit TerminalText(const char* codeset, Source source = Source::CodePage936);
    ~TerminalText();
    TerminalText(const TerminalText&) = delete;
    TerminalText& operator=(const TerminalText&) = delete;

    // For the character set of the environment's locale (LC_ALL, LC_CTYPE,
    // LANG). For the list, this sets it as the program's LC_CTYPE.
    static std::unique_ptr<TerminalText> ForEnvironment(Source source = Source::CodePage936);

    // `line`: one line of the list, with the CR LF that ends it, or a
    // message without one.
    std::string Shown(std::string_view line);

private:
    std::size_t ControlLength(std::string_view text) const;
    void AppendText(std::string_view text, std::string& shown);

    iconv_t converter;
    bool c1InUtf8; // U+0080 to U+009F are escaped as control bytes are
};
