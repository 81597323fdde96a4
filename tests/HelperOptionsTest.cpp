// The capture helper's arguments: what the window writes, what the helper
// takes, and what it refuses before any set-up step.
#include "HelperOptions.h"
#include "HelperProcess.h"
#include "HelperSetUp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <variant>
#include <vector>

namespace {

std::variant<ThoroughOptions, std::string> Parse(const std::vector<std::string>& arguments)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    return HelperOptionsOf(pointers);
}

TEST(HelperOptions, WhatTheWindowWritesTheHelperTakesBack)
{
    ThoroughOptions written;
    written.enabled = true;
    written.schemes = {"rtmp:", "x-y.z:"};
    written.extensions = {".mkv", ".a_b~"};
    written.limits.connections = 7;
    written.limits.outOfOrderBytesPerDirection = 1;
    written.limits.totalBytes = std::size_t{3} << 30;
    written.limits.decodedBytesPerBody = 12345;
    const auto taken = Parse(HelperArgumentsOf(written));
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(taken)) << std::get<std::string>(taken);
    const auto& options = std::get<ThoroughOptions>(taken);
    EXPECT_TRUE(options.enabled);
    EXPECT_EQ(options.schemes, written.schemes);
    EXPECT_EQ(options.extensions, written.extensions);
    EXPECT_EQ(options.limits.connections, 7u);
    EXPECT_EQ(options.limits.outOfOrderBytesPerDirection, 1u);
    EXPECT_EQ(options.limits.totalBytes, std::size_t{3} << 30);
    EXPECT_EQ(options.limits.decodedBytesPerBody, 12345u);

    EXPECT_TRUE(HelperArgumentsOf(ThoroughOptions{}).empty()) << "the default rule takes no argument";
}

TEST(HelperOptions, NoArgumentIsTheDefaultRuleAndBoundsDefaultToTheDesktops)
{
    const auto none = Parse({});
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(none));
    EXPECT_FALSE(std::get<ThoroughOptions>(none).enabled);
    const auto bare = Parse({"--thorough"});
    ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(bare));
    EXPECT_EQ(std::get<ThoroughOptions>(bare).limits.totalBytes, DesktopThoroughLimits().totalBytes);
    EXPECT_EQ(std::get<ThoroughOptions>(bare).limits.connections, DesktopThoroughLimits().connections);
}

TEST(HelperOptions, AnythingElseIsRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--scheme=rtmp"},                       // not after --thorough
        {"-t"},
        {"--thorough", "extra"},
        {"--thorough", "--thorough"},
        {"--thorough", "--scheme", "rtmp"},      // a value apart from its option
        {"--thorough", "--scheme="},
        {"--thorough", "--scheme=a b"},
        {"--thorough", "--extension=mkv"},
        {"--thorough", "--max-memory=0"},
        {"--thorough", "--max-memory=-1"},
        {"--thorough", "--max-memory=99999999999999999999"},
        {"--thorough", "--max-body=1T"},
        {"--thorough", "--max-connections"},
        {"--thorough", "--unknown=1"},
        {"--thorough="},
        {""},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments)
            shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        const auto parsed = Parse(arguments);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_FALSE(std::get<std::string>(parsed).empty());
    }
}

// The real helper refuses wrong arguments before it sets anything up, and
// the window hears EINVAL as a failed step's code.
TEST(HelperOptions, TheHelperRefusesWrongArgumentsWithEinval)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--bogus"}, {"--thorough", "--max-memory=lots"}}) {
        SCOPED_TRACE(arguments.back());
        HelperProcess helper(VEXMORA_CAPTURE_PROGRAM, arguments);
        EXPECT_EQ(StartAndSetUp(helper), -1);
        EXPECT_EQ(helper.LastError(), EINVAL);
    }
}

} // namespace
