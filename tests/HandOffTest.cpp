#include "HandOff.h"
#include "RecordingProgress.h"

#include "ChildProcess.h"
#include "FolderEntries.h"
#include "ReadFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
    // fish reads \' and \\ inside single quotes, then runs ( ) and expands
    // { , } into words without a space.
    "rtsp://h.example/a\\'({touch,ran})\\'.rm",
    "rtsp://h.example/a\\\\'(touch ran)'.rm",
    "rtsp://h.example/a\\'; touch ran; echo \\'.rm",
    // tcsh expands history, '!', even inside single quotes; zsh with
    // RC_QUOTES reads '' there as one quote.
    "rtsp://a.example/x!touch ran!.rm",
    "rtsp://a.example/a!!b!$!-1.rm",
    "rtsp://a.example/x''touch ran''.rm",
    // What stays as it is must stay literal in every shell.
    "rtsp://a.example/a^b^c~d{e,f}*?[g]%1#h$i(j)<k>&l=m.rm",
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

// The shells a copied line may be given to, without their start-up files, so
// that no one's settings decide the outcome.
struct Shell {
    const char* path;
    std::vector<std::string> options;
};

const std::vector<Shell> Shells = {
    {"/bin/dash", {}},
    {"/bin/bash", {"--norc", "--noprofile"}},
    {"/bin/zsh", {"-f"}},
    {"/usr/bin/fish", {"--no-config"}},
    {"/bin/tcsh", {"-f"}},
};

// A pasted line reaches an interactive shell, which expands history ('!' in
// bash, zsh and tcsh) where a line given with -c is not, so each shell runs
// the line both ways: with -c, and interactive with the line on its
// standard input. The rest of what a paste into a terminal adds acts before
// the shell reads: the terminal's line discipline acts on control bytes only,
// and the line holds printable ASCII alone (checked); bracketed paste only
// keeps the line editor from taking the line's bytes for keys.
enum class Given { AsCommand, Pasted };

class QuotingTest : public ::testing::Test {
protected:
    // Runs `line` in `shell` in the empty work folder, where ffmpeg's
    // stand-in comes first in PATH and every ordinary program after it.
    ProgramRun Run(const Shell& shell, Given given, const std::string& line)
    {
        const std::string printer = std::string(VEXMORA_SOURCE_DIR) + "/tests/support/argument-printer";
        std::vector<std::string> arguments = {"-i", "-C", work.string(), "PATH=" + printer + ":/usr/bin:/bin",
                                              "HOME=" + home.string(), "LC_ALL=C.UTF-8",
                                              "PRINTED_ARGUMENTS=" + Printed().string(), shell.path};
        arguments.insert(arguments.end(), shell.options.begin(), shell.options.end());
        if (given == Given::AsCommand) {
            arguments.insert(arguments.end(), {"-c", line});
            return RunProgram("/usr/bin/env", arguments);
        }
        arguments.push_back("-i");
        const std::string typed = line + '\n';
        return RunProgram("/usr/bin/env", arguments,
                          {reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()});
    }

    fs::path Printed() const { return home / "printed"; }

    void EmptyWork() const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(work))
            fs::remove_all(entry.path());
    }

    // Where the line runs, and where a payload would leave its file.
    TemporaryFolder work{"quoting-work"};
    // The shells' own files (history) and what the stand-in printed.
    TemporaryFolder home{"quoting-home"};
};

bool PrintableAscii(const std::string& line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Each copied command, typed or pasted into each shell, hands ffmpeg exactly
// the arguments meant and runs nothing else.
TEST_F(QuotingTest, EveryShellReadsBackExactlyTheArgumentsMeant)
{
    for (const std::string& address : HostileAddresses) {
        const std::string command = DownloadCommand(address);
        SCOPED_TRACE(command.substr(0, 120));
        EXPECT_TRUE(PrintableAscii(command)) << "one line, and nothing a terminal acts on";
        const std::vector<std::string> meant =
            CommandArguments(RecordingSources(address).front(), RecordingFileName(address));
        for (const Shell& shell : Shells) {
            for (const Given given : {Given::AsCommand, Given::Pasted}) {
                SCOPED_TRACE(std::string(shell.path) + (given == Given::Pasted ? " pasted" : " -c"));
                ASSERT_TRUE(fs::exists(shell.path)) << "scripts/install-deps.sh installs it";
                fs::remove(Printed());
                const ProgramRun run = Run(shell, given, command);
                EXPECT_EQ(SplitAtNul(ReadFile(Printed())), meant);
                EXPECT_EQ(FolderEntries(work), std::vector<std::string>{});
                EmptyWork();
                // An interactive shell writes prompts and job-control warnings.
                if (given == Given::AsCommand) {
                    EXPECT_EQ(run.exitStatus, 0) << run.errors;
                    EXPECT_EQ(run.errors + run.output, "");
                }
            }
        }
    }
}

TEST(EncodedAddress, EncodesHighControlSpaceAndShellQuoteBytesOnly)
{
    const struct {
        std::string raw;
        std::string encoded;
    } cases[] = {
        {"mms://a.example/x.wmv", "mms://a.example/x.wmv"},
        {"mms://\xC4\xE3\xBA\xC3/a b.wmv", "mms://%C4%E3%BA%C3/a%20b.wmv"},
        {"rtsp://a/x\r\n\t\x7f\x00.rm"s, "rtsp://a/x%0D%0A%09%7F%00.rm"},
        {"rtsp://a/%41'\\!`.rm", "rtsp://a/%41%27%5C%21%60.rm"},
        {"rtsp://a/\"$();|&<>{,}[*?]~^#%=+.rm", "rtsp://a/\"$();|&<>{,}[*?]~^#%=+.rm"},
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

// ffmpeg and players know schemes in lower case only: ffmpeg takes "RTSP:"
// for no protocol at all.
TEST(SchemeMapping, EveryHandOffGetsTheSchemeInLowerCase)
{
    EXPECT_EQ(EncodedAddress("RTSP://A.Example/X Y.rm"), "rtsp://A.Example/X%20Y.rm");
    EXPECT_EQ(EncodedAddress("no scheme/X.rm"), "no%20scheme/X.rm");
    EXPECT_EQ(PlayerAddress("RTSP://a/X.rm"), "rtsp://a/X.rm");
    EXPECT_EQ(PlayerAddress("MMS://a/X.wmv"), "mms://a/X.wmv");
    EXPECT_EQ(RecordingSources("MMST://a/X.wmv"), std::vector<std::string>{"mmst://a/X.wmv"});
    EXPECT_EQ(RecordingSources("RtSp://a/X.rm"), std::vector<std::string>{"rtsp://a/X.rm"});
    EXPECT_EQ(DownloadCommand("RTSP://a/X.rm"), "'ffmpeg' '-n' '-i' 'rtsp://a/X.rm' '-c' 'copy' '--' 'X.mkv'");
    EXPECT_EQ(PlaylistText({"MMS://a/X.wmv"}), "#EXTM3U\nmms://a/X.wmv\n");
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
