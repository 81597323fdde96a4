// The window's command line: the options it takes, their checks, and the
// exits that open no window.
#include "HelperOptions.h"
#include "WindowOptions.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <string>
#include <variant>
#include <vector>

namespace {

std::variant<ThoroughOptions, WindowExit> Parse(const std::vector<const char*>& arguments)
{
    QStringList list{QStringLiteral("vexmora")};
    for (const char* argument : arguments)
        list.append(QString::fromUtf8(argument));
    return WindowOptionsOf(list);
}

TEST(WindowOptions, NoOptionKeepsTheDefaultRule)
{
    const auto parsed = Parse({});
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(parsed));
    EXPECT_FALSE(std::get<ThoroughOptions>(parsed).enabled);
}

TEST(WindowOptions, ThoroughOptionsAreTakenWithTheDesktopsDefaults)
{
    const auto bare = Parse({"--thorough"});
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(bare));
    const ThoroughOptions& defaults = std::get<ThoroughOptions>(bare);
    EXPECT_TRUE(defaults.enabled);
    EXPECT_EQ(defaults.limits.totalBytes, std::size_t{64} << 20);
    EXPECT_EQ(defaults.limits.connections, 16384u);
    EXPECT_EQ(defaults.limits.outOfOrderBytesPerDirection, std::size_t{256} << 10);
    EXPECT_EQ(defaults.limits.decodedBytesPerBody, std::size_t{16} << 20);

    const auto full = Parse({"--scheme", "rtmp", "--thorough", "--extension=.mkv", "--scheme=hls:", "--max-memory",
                             "8M", "--max-connections=100", "--max-out-of-order", "4K", "--max-body", "1G"});
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(full));
    const ThoroughOptions& options = std::get<ThoroughOptions>(full);
    EXPECT_EQ(options.schemes, (std::vector<std::string>{"rtmp:", "hls:"}));
    EXPECT_EQ(options.extensions, std::vector<std::string>{".mkv"});
    EXPECT_EQ(options.limits.totalBytes, std::size_t{8} << 20);
    EXPECT_EQ(options.limits.connections, 100u);
    EXPECT_EQ(options.limits.outOfOrderBytesPerDirection, std::size_t{4} << 10);
    EXPECT_EQ(options.limits.decodedBytesPerBody, std::size_t{1} << 30);
}

TEST(WindowOptions, WrongUsageExitsWithTwoAndTheReason)
{
    struct Case {
        std::vector<const char*> arguments;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"-x"}, "Unknown option 'x'"},
        {{"film.txt"}, "unexpected argument 'film.txt'"},
        {{"--thorough", "--scheme"}, "Missing value after '--scheme'"},
        {{"--thorough=yes"}, "Unexpected value after '--thorough'"},
        {{"--scheme", "rtmp"}, "option --scheme needs --thorough"},
        {{"--max-memory", "8M"}, "option --max-memory needs --thorough"},
        {{"--thorough", "--scheme", "a b"}, "--scheme takes a scheme name"},
        {{"--thorough", "--scheme="}, "--scheme takes a scheme name"},
        {{"--thorough", "--extension", "mkv"}, "--extension takes a dot"},
        {{"--thorough", "--max-memory", "0"}, "--max-memory takes a number of at least 1"},
        {{"--thorough", "--max-connections", "12X"}, "--max-connections takes a number"},
        {{"--thorough", "--max-body", "99999999999999999999"}, "--max-body takes a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto parsed = Parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<WindowExit>(parsed));
        const WindowExit& exit = std::get<WindowExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.toStandardError);
        EXPECT_NE(exit.text.find(c.reason), std::string::npos) << exit.text;
        EXPECT_TRUE(exit.text.starts_with("vexmora: "));
    }
}

TEST(WindowOptions, HelpAndVersionPrintAndExitWithZero)
{
    const auto help = Parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<WindowExit>(help));
    EXPECT_EQ(std::get<WindowExit>(help).status, 0);
    EXPECT_FALSE(std::get<WindowExit>(help).toStandardError);
    for (const char* described : {"--thorough", "--scheme WORD", "--extension WORD", "--max-connections N",
                                  "(default 16384)", "--max-memory BYTES", "(default 64M)", "--max-out-of-order",
                                  "(default 256K)", "--max-body", "(default 16M)", "--version"})
        EXPECT_NE(std::get<WindowExit>(help).text.find(described), std::string::npos) << described;
    EXPECT_EQ(std::get<WindowExit>(Parse({"-h"})).text, std::get<WindowExit>(help).text);

    const auto version = Parse({"--version"});
    ASSERT_TRUE(std::holds_alternative<WindowExit>(version));
    EXPECT_EQ(std::get<WindowExit>(version).status, 0);
    EXPECT_EQ(std::get<WindowExit>(version).text, "vexmora 1.0.0.0\n");
}

} // namespace

namespace {

// The desktop entry's second action starts the window under the thorough
// rule, with names in both languages.
TEST(WindowOptions, TheDesktopEntrysThoroughActionStartsTheThoroughRule)
{
    QFile entry(qEnvironmentVariable("VEXMORA_SOURCE_DIR") + QStringLiteral("/resources/io.github.vexmora.Vexmora.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nActions=thorough;\n")));
    const qsizetype action = text.indexOf(QStringLiteral("\n[Desktop Action thorough]\n"));
    ASSERT_GE(action, 0);
    const QStringList lines = text.mid(action).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Name[zh_CN]=全面嗅探")));
    EXPECT_TRUE(lines.filter(QRegularExpression(QStringLiteral("^Name="))).size() == 1);
    const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
    ASSERT_EQ(exec.size(), 1);
    const auto parsed = WindowOptionsOf(exec.constFirst().mid(5).split(QLatin1Char(' ')));
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(parsed));
    EXPECT_TRUE(std::get<ThoroughOptions>(parsed).enabled);
}

} // namespace
