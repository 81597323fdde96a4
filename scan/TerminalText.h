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
class TerminalText {
public:
    // `codeset` as nl_langinfo(CODESET) names it, such as "UTF-8".
    explicit TerminalText(const char* codeset);
    ~TerminalText();
    TerminalText(const TerminalText&) = delete;
    TerminalText& operator=(const TerminalText&) = delete;

    // For the character set of the environment's locale (LC_ALL, LC_CTYPE,
    // LANG), which this sets as the program's LC_CTYPE.
    static std::unique_ptr<TerminalText> ForEnvironment();

    // `line`: one line of the list, with the CR LF that ends it.
    std::string Shown(std::string_view line);

private:
    void AppendText(std::string_view text, std::string& shown);

    iconv_t converter;
};
