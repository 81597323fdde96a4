#include "WindowOptions.h"

#include "HelperOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>

namespace {

std::string HelpText()
{
    return "Usage: vexmora [OPTION]...\n"
           "Open the window that lists, once each, the addresses of streamed films seen in\n"
           "the network traffic.\n"
           "\n" +
           ThoroughUsageText(DesktopThoroughLimits(), UsageOf::Window) +
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n";
}

QString Latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A thorough option as QCommandLineParser names it, without its dashes.
QString ParserName(const ThoroughOption& option)
{
    return Latin1(option.name.substr(2));
}

// No value name makes an option that takes no value.
QCommandLineOption ParserOption(const ThoroughOption& option)
{
    return QCommandLineOption(ParserName(option), {}, Latin1(option.valueName));
}

// The values given for `option`: one empty value for a given option that
// takes none.
QStringList ValuesGiven(const QCommandLineParser& parser, const ThoroughOption& option)
{
    if (!option.valueName.empty())
        return parser.values(ParserName(option));
    return parser.isSet(ParserName(option)) ? QStringList{QString()} : QStringList{};
}

// Each value goes through the scanner's own checks, in the order given for
// each name.
std::optional<std::string> TakeValues(const QCommandLineParser& parser, ThoroughOptions& options)
{
    for (const ThoroughOption& option : ThoroughOptionTable()) {
        for (const QString& value : ValuesGiven(parser, option)) {
            if (const auto reason = SetThoroughOption(option, value.toStdString(), options))
                return reason;
        }
    }
    return CheckThoroughOptions(options);
}

WindowExit WrongUsage(const std::string& reason)
{
    return {2, true, "vexmora: " + reason + "\nTry 'vexmora --help' for more information.\n"};
}

} // namespace

std::variant<ThoroughOptions, WindowExit> WindowOptionsOf(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version(QStringLiteral("version"), {});
    parser.addOption(help);
    parser.addOption(version);
    for (const ThoroughOption& option : ThoroughOptionTable())
        parser.addOption(ParserOption(option));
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
