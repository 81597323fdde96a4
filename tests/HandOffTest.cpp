#include "HandOff.h"
#include "RecordingProgress.h"

#include "ChildProcess.h"
#include "FolderEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Addresses as a hostile page could shape them. Each payload that a shell
// would run creates a file named "ran" in the folder the command runs in.
const std::vector<std::string> HostileAddresses = {
    "rtsp://a.example/film.rm",
    "rtsp://a.example/it's.rm",
    "rtsp://a.example/'';touch ran;'.rm",
    "rtsp://a.example/\"$(touch ran)\".rm",
    "rtsp://a.example/`touch ran`.rm",
    "rtsp://a.example/x;touch ran;.rm",
    "rtsp://a.example/x|touch ran&.rm",
    "rtsp://a.example/${IFS}$HOME\\.rm",
    "rtsp://a.example/x\r\ntouch ran\r\n.rm",
    "rtsp://a.example/x\ntouch ran #.rm",
    "-rtsp://a.example/-y.rm",
    "rtsp://a.example/--/-f.rm",
    "mms://\xC4\xE3\xBA\xC3/\xB5\xE7\xD3\xB0 1.wmv",
    "mms://a.example/" + std::string(2048, 'x') + ".wmv",
    "mms://a.example/" + std::string(2048, '\'') + ".wmv",
    "rtsp://a.example/\x1b]52;c;ZXZpbA==\x07.rm",
};

std::vector<std::string> SplitAtNul(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

class QuotingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("quoting-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// Each copied command, run by a shell that finds ffmpeg's stand-in first and
// every ordinary program after it, hands ffmpeg exactly the arguments meant
// and runs nothing else.
TEST_F(QuotingTest, AShellReadsBackExactlyTheArgumentsMeant)
{
    const std::string printer = std::string(VEXMORA_SOURCE_DIR) + "/tests/support/argument-printer";
    for (const std::string& address : HostileAddresses) {
        SCOPED_TRACE(address.substr(0, 80));
        const std::string command = DownloadCommand(address);
        EXPECT_EQ(command.find_first_of("\r\n"s), std::string::npos) << "one line per address";
        const ProgramRun run = RunProgram("/usr/bin/env", {"-C", folder.string(), "PATH=" + printer + ":/usr/bin:/bin",
                                                           "/bin/sh", "-c", command});
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        std::vector<std::string> meant = {RecordingSources(address).front(), RecordingFileName(address)};
        meant = CommandArguments(meant[0], meant[1]);
        EXPECT_EQ(SplitAtNul(run.output), meant);
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
    }
}

TEST(EncodedAddress, EncodesHighControlAndSpaceBytesOnly)
{
    const struct {
        std::string raw;
        std::string encoded;
    } cases[] = {
        {"mms://a.example/x.wmv", "mms://a.example/x.wmv"},
        {"mms://\xC4\xE3\xBA\xC3/a b.wmv", "mms://%C4%E3%BA%C3/a%20b.wmv"},
        {"rtsp://a/x\r\n\t\x7f\x00.rm"s, "rtsp://a/x%0D%0A%09%7F%00.rm"},
        {"rtsp://a/%41'\"$`;.rm", "rtsp://a/%41'\"$`;.rm"},
        {"rtsp://a/\xFF\x80.rm", "rtsp://a/%FF%80.rm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(EncodedAddress(c.raw), c.encoded);
    }
}

TEST(SchemeMapping, PlayersAndRecordersGetSchemesTheyKnow)
{
    EXPECT_EQ(PlayerAddress("mmst://a/x.wmv"), "mms://a/x.wmv");
    EXPECT_EQ(PlayerAddress("MMST://a/x.wmv"), "mms://a/x.wmv");
    EXPECT_EQ(PlayerAddress("mms://a/\xC4\xE3.wmv"), "mms://a/%C4%E3.wmv");
    EXPECT_EQ(PlayerAddress("rtsp://a/x.rm"), "rtsp://a/x.rm");
    EXPECT_EQ(RecordingSources("mms://a/x y.wmv"), (std::vector<std::string>{"mmsh://a/x%20y.wmv", "mmst://a/x%20y.wmv"}));
    EXPECT_EQ(RecordingSources("Mms://a/x.wmv").front(), "mmsh://a/x.wmv");
    EXPECT_EQ(RecordingSources("mmst://a/x.wmv"), std::vector<std::string>{"mmst://a/x.wmv"});
    EXPECT_EQ(RecordingSources("rtsp://a/x.rm"), std::vector<std::string>{"rtsp://a/x.rm"});
}

TEST(RecordingFileName, IsSafeInEveryFolder)
{
    const struct {
        std::string address;
        int number;
        std::string name;
    } cases[] = {
        {"rtsp://a.example/films/trailer.rm", 1, "trailer.mkv"},
        {"rtsp://a.example/films/trailer.rm", 3, "trailer-3.mkv"},
        {"mms://a.example/x/.hidden.wmv", 1, "hidden.mkv"},
        {"mms://a.example/x/..wmv", 1, "film.mkv"},
        {"mms://a.example/-rf .wmv", 1, "rf_.mkv"},
        {"mms://a.example/--.-x.wmv", 1, "x.mkv"},
        {"mms://a.example/a:b\\c\r\n.wmv", 1, "a_b_c__.mkv"},
        {"mms://\xC4\xE3/\xB5\xE7.wmv", 1, "__.mkv"},
        {"mms://a.example/x.wmv?id=/../../y", 1, "x.mkv"},
        {"mms://a.example/", 1, "film.mkv"},
        {"mms://a.example/" + std::string(300, 'n') + ".wmv", 1, std::string(MaxStemLength, 'n') + ".mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(RecordingFileName(c.address, c.number), c.name);
    }
}

TEST(PlaylistText, HoldsTheHeaderAndOneEncodedAddressPerLine)
{
    EXPECT_EQ(PlaylistText({}), "#EXTM3U\n");
    EXPECT_EQ(PlaylistText({"mms://a/x.wmv", "rtsp://b/\xC4\xE3\r\n#EXTINF.rm"}),
              "#EXTM3U\nmms://a/x.wmv\nrtsp://b/%C4%E3%0D%0A#EXTINF.rm\n");
}

TEST(RecordingProgress, ReadsSizeAndTimeAndEnd)
{
    RecordingProgress progress;
    for (const char* line : {"frame=10\n", "total_size=4096\n", "out_time_us=2500000\r\n", "progress=continue\n"})
        progress.Take(line);
    EXPECT_EQ(progress.bytes, 4096);
    EXPECT_EQ(progress.microseconds, 2500000);
    EXPECT_FALSE(progress.ended);
    for (const char* line : {"total_size=N/A", "out_time_us=-33", "out_time_us=12x", "garbage", "progress=end"})
        progress.Take(line);
    EXPECT_EQ(progress.bytes, 4096);
    EXPECT_EQ(progress.microseconds, 2500000);
    EXPECT_TRUE(progress.ended);
}

} // namespace
