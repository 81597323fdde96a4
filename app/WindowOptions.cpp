#include "WindowOptions.h"

#include "HelperOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <array>
#include <cstdio>
#include <vector>

namespace {

// The options that take a value, under the names ThoroughOptions reads.
constexpr std::array<const char*, 6> ValueOptions{
    "scheme", "extension", "max-connections", "max-out-of-order", "max-memory", "max-body",
};

std::string Mebibytes(std::size_t bytes)
{
    return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + "M"
                                               : std::to_string(bytes >> 10) + "K";
}

std::string HelpText()
{
    const ThoroughLimits limits = DesktopThoroughLimits();
    return "Usage: vexmora [OPTION]...\n"
           "Open the window that lists, once each, the addresses of streamed films seen in\n"
           "the network traffic.\n"
           "\n"
           "      --thorough     find every address a reader of the pages would find: TCP\n"
           "                     streams put back in order across packets, HTTP and RTSP\n"
           "                     bodies decoded (chunked, gzip, deflate, br, zstd), IPv6\n"
           "                     too, any letter case; the options below need it\n"
           "      --scheme WORD  also look for addresses beginning with WORD (rtmp:); may\n"
           "                     be repeated\n"
           "      --extension WORD\n"
           "                     also look for addresses ending in WORD (.mkv); may be\n"
           "                     repeated\n"
           "      --max-connections N\n"
           "                     connections followed at once, the least recently seen\n"
           "                     dropped first (default " + std::to_string(limits.connections) + ")\n"
           "      --max-out-of-order BYTES\n"
           "                     bytes held per direction while a segment is missing\n"
           "                     (default " + Mebibytes(limits.outOfOrderBytesPerDirection) + ")\n"
           "      --max-memory BYTES\n"
           "                     all the capture helper keeps for the connections it\n"
           "                     follows (default " + Mebibytes(limits.totalBytes) + ")\n"
           "      --max-body BYTES\n"
           "                     decoded bytes searched per message body (default " +
           Mebibytes(limits.decodedBytesPerBody) + ")\n"
           "                     N and BYTES take K, M or G (powers of 1024)\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n";
}

WindowExit WrongUsage(const std::string& reason)
{
    return {2, true, "vexmora: " + reason + "\nTry 'vexmora --help' for more information.\n"};
}

// Each value goes through the scanner's own checks as "--name=VALUE", in
// the order given for each name.
std::optional<std::string> TakeValues(const QCommandLineParser& parser, ThoroughOptions& options)
{
    std::vector<std::string> texts;
    for (const char* name : ValueOptions) {
        for (const QString& value : parser.values(QString::fromLatin1(name)))
            texts.push_back("--" + std::string(name) + "=" + value.toStdString());
    }
    std::vector<const char*> arguments;
    for (const std::string& text : texts)
        arguments.push_back(text.c_str());
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (const auto reason = TakeThoroughOption(arguments, index, options))
            return reason;
    }
    return CheckThoroughOptions(options);
}

} // namespace

std::variant<ThoroughOptions, WindowExit> WindowOptionsOf(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version(QStringLiteral("version"), {});
    const QCommandLineOption thorough(QStringLiteral("thorough"), {});
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(thorough);
    for (const char* name : ValueOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("VALUE")));
    if (!parser.parse(arguments))
        return WrongUsage(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        return WrongUsage("unexpected argument '" + parser.positionalArguments().constFirst().toStdString() + "'");
    if (parser.isSet(help))
        return WindowExit{0, false, HelpText()};
    if (parser.isSet(version))
        return WindowExit{0, false, "vexmora " VEXMORA_VERSION "\n"};
    ThoroughOptions options;
    options.limits = DesktopThoroughLimits();
    options.enabled = parser.isSet(thorough);
    if (const auto reason = TakeValues(parser, options))
        return WrongUsage(*reason);
    return options;
}

std::optional<ThoroughOptions> TakeWindowOptions(int argc, char** argv, int& status)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    auto parsed = WindowOptionsOf(arguments);
    if (auto* options = std::get_if<ThoroughOptions>(&parsed))
        return std::move(*options);
    const WindowExit& exit = std::get<WindowExit>(parsed);
    std::fputs(exit.text.c_str(), exit.toStandardError ? stderr : stdout);
    status = exit.status;
    return std::nullopt;
}
