#include "TerminalText.h"

#include "ControlBytes.h"

#include <cerrno>
#include <clocale>
#include <langinfo.h>

namespace {

constexpr std::string_view LineEnd = "\r\n";
const auto NoConverter = reinterpret_cast<iconv_t>(-1);

} // namespace

TerminalText::TerminalText(const char* codeset, Source source)
    : converter(::iconv_open(codeset, source == Source::Locale ? codeset : "CP936")),
      c1InUtf8(source == Source::Locale && std::string_view(codeset) == "UTF-8")
{
}

TerminalText::~TerminalText()
{
    if (converter != NoConverter)
        ::iconv_close(converter);
}

std::unique_ptr<TerminalText> TerminalText::ForEnvironment(Source source)
{
    if (source == Source::CodePage936) {
        std::setlocale(LC_CTYPE, "");
        return std::make_unique<TerminalText>(::nl_langinfo(CODESET));
    }
    // Read without making it the program's: nothing else here should change
    // with the locale.
    const locale_t environment = ::newlocale(LC_CTYPE_MASK, "", nullptr);
    if (environment == nullptr)
        return std::make_unique<TerminalText>("ANSI_X3.4-1968", source);
    auto text = std::make_unique<TerminalText>(::nl_langinfo_l(CODESET, environment), source);
    ::freelocale(environment);
    return text;
}

// How many bytes at the start of `text` make a control character: 1 for a C0
// control or DEL, 2 for a C1 control in UTF-8 where those are escaped, 0 for
// none.
std::size_t TerminalText::ControlLength(std::string_view text) const
{
    const auto first = static_cast<unsigned char>(text[0]);
    if (IsControlByte(first))
        return 1;
    if (c1InUtf8 && first == 0xC2 && text.size() > 1) {
        const auto second = static_cast<unsigned char>(text[1]);
        return second >= 0x80 && second <= 0x9F ? 2 : 0;
    }
    return 0;
}

std::string TerminalText::Shown(std::string_view line)
{
    const bool ended = line.ends_with(LineEnd);
    if (ended)
        line.remove_suffix(LineEnd.size());
    std::string shown;
    while (!line.empty()) {
        std::size_t text = 0;
        std::size_t control = 0;
        while (text < line.size() && (control = ControlLength(line.substr(text))) == 0)
            ++text;
        AppendText(line.substr(0, text), shown);
        for (const char byte : line.substr(text, control))
            AppendEscapedByte(static_cast<unsigned char>(byte), shown);
        line.remove_prefix(text + control);
    }
    if (ended)
        shown += LineEnd;
    return shown;
}

// Converts a run without control bytes, escaping each byte that is no
// character of code page 936 or has none in the terminal's set.
void TerminalText::AppendText(std::string_view text, std::string& shown)
{
    while (!text.empty()) {
        if (converter == NoConverter) {
            const auto byte = static_cast<unsigned char>(text.front());
            if (byte < 0x80)
                shown += text.front();
            else
                AppendEscapedByte(byte, shown);
            text.remove_prefix(1);
            continue;
        }
        char buffer[256];
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t converted = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        const int failure = converted == static_cast<std::size_t>(-1) ? errno : 0;
        shown.append(buffer, static_cast<std::size_t>(out - buffer));
        text.remove_prefix(text.size() - inLeft);
        // EILSEQ or EINVAL: a byte that starts no character that converts.
        if (failure != 0 && failure != E2BIG) {
            AppendEscapedByte(static_cast<unsigned char>(text.front()), shown);
            text.remove_prefix(1);
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
}
