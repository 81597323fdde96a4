#include "CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testing::HasSubstr;

std::variant<ScanRequest, std::string> Parse(const std::vector<const char*>& arguments)
{
    return ParseCommandLine(arguments);
}

TEST(ThoroughOptions, PatternsAndLimitsAreTaken)
{
    const auto parsed = Parse({"--scheme", "rtmp", "--thorough", "--scheme=svn+ssh:", "--scheme", "fifteen-letters", "--extension", ".mkv",
                               "--extension=.tar.GZ", "--max-connections", "100000", "--max-out-of-order=64K",
                               "--max-memory", "2G", "--max-body", "3M", "a.pcap"});
    ASSERT_TRUE(std::holds_alternative<ScanRequest>(parsed)) << std::get<std::string>(parsed);
    const ThoroughOptions& options = std::get<ScanRequest>(parsed).thorough;
    EXPECT_TRUE(options.enabled);
    EXPECT_EQ(options.schemes, (std::vector<std::string>{"rtmp:", "svn+ssh:", "fifteen-letters:"}));
    EXPECT_EQ(options.extensions, (std::vector<std::string>{".mkv", ".tar.GZ"}));
    EXPECT_EQ(options.limits.connections, 100000u);
    EXPECT_EQ(options.limits.outOfOrderBytesPerDirection, 64u << 10);
    EXPECT_EQ(options.limits.totalBytes, std::size_t{2} << 30);
    EXPECT_EQ(options.limits.decodedBytesPerBody, 3u << 20);
    EXPECT_EQ(std::get<ScanRequest>(parsed).files, (std::vector<std::string>{"a.pcap"}));
}

TEST(ThoroughOptions, DefaultsWithoutOptions)
{
    for (const auto& arguments : {std::vector<const char*>{"a.pcap"}, std::vector<const char*>{"--thorough", "a.pcap"}}) {
        const auto parsed = Parse(arguments);
        ASSERT_TRUE(std::holds_alternative<ScanRequest>(parsed));
        const ThoroughOptions& options = std::get<ScanRequest>(parsed).thorough;
        EXPECT_EQ(options.enabled, arguments.size() == 2);
        EXPECT_TRUE(options.schemes.empty() && options.extensions.empty());
        EXPECT_EQ(options.limits.totalBytes, ThoroughLimits{}.totalBytes);
    }
}

TEST(ThoroughOptions, WrongUsageIsRefusedWithTheReason)
{
    struct Case {
        std::vector<const char*> arguments;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"--scheme", "rtmp", "a.pcap"}, "--scheme needs --thorough"},
        {{"--max-memory=1G", "a.pcap"}, "--max-memory needs --thorough"},
        {{"--thorough", "--scheme", ""}, "--scheme takes"},
        {{"--thorough", "--scheme", "a b", "a.pcap"}, "--scheme takes"},
        {{"--thorough", "--scheme", "rt:sp:", "a.pcap"}, "--scheme takes"},
        {{"--thorough", "--scheme", ":", "a.pcap"}, "--scheme takes"},
        {{"--thorough", "--scheme", "a/b:", "a.pcap"}, "--scheme takes"},
        {{"--thorough", "--scheme", "sixteen-letters1:", "a.pcap"}, "--scheme takes"},
        {{"--thorough", "--extension", ".m\"kv", "a.pcap"}, "--extension takes"},
        {{"--thorough", "--scheme", "r\xC3\xA9:", "a.pcap"}, "--scheme takes"},
        {{"--thorough", "--extension", "mkv", "a.pcap"}, "--extension takes"},
        {{"--thorough", "--extension", ".", "a.pcap"}, "--extension takes"},
        {{"--thorough", "--extension"}, "--extension needs a value"},
        {{"--thorough", "--max-body", "0", "a.pcap"}, "--max-body takes"},
        {{"--thorough", "--max-body", "-5", "a.pcap"}, "--max-body takes"},
        {{"--thorough", "--max-body", "5k", "a.pcap"}, "--max-body takes"},
        {{"--thorough", "--max-body", "K", "a.pcap"}, "--max-body takes"},
        {{"--thorough", "--max-body", "1.5M", "a.pcap"}, "--max-body takes"},
        {{"--thorough", "--max-memory", "17179869184G", "a.pcap"}, "--max-memory takes"},
        {{"--thorough", "--max-connections", "99999999999999999999999", "a.pcap"}, "--max-connections takes"},
        {{"--thorough=yes", "a.pcap"}, "--thorough takes no value"},
        {{"--thoroughly", "a.pcap"}, "unknown option --thoroughly"},
        {{"--thorough"}, "no capture file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto parsed = Parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_THAT(std::get<std::string>(parsed), HasSubstr(c.reason));
    }
}

TEST(ThoroughOptions, SizesTakeBinaryUnits)
{
    EXPECT_EQ(ParseSize("1"), 1u);
    EXPECT_EQ(ParseSize("1K"), 1024u);
    EXPECT_EQ(ParseSize("7M"), 7u << 20);
    EXPECT_EQ(ParseSize("16777215G"), (std::size_t{16777215} << 30));
    EXPECT_FALSE(ParseSize("17179869184G")) << "2^34 G does not fit in 64 bits";
    EXPECT_FALSE(ParseSize(""));
    EXPECT_FALSE(ParseSize("1KB"));
    EXPECT_FALSE(ParseSize(" 1"));
}

} // namespace
