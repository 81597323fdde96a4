#include "CaptureWriter.h"
#include "ChildProcess.h"
#include "FifoReader.h"
#include "FolderEntries.h"
#include "LinkFrames.h"
#include "PacketBuilder.h"
#include "PrivateNetwork.h"
#include "ReadFile.h"
#include "TemporaryFolder.h"
#include "TestUsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string Program = VEXMORA_SCAN_PROGRAM;

const std::string A = "mms://media.example/a.wmv";
const std::string B = "rtsp://media.example/b.rm";
const std::string C = "MMST://media.example/c.asf";
const std::string D = "mms://media.example/d.mp4";
const std::string E = "rtsp://media.example/e.avi";

Frame Carrying(const std::string& address, std::uint8_t protocol = 6)
{
    const std::string payload = "PLAY " + address + " RTSP/1.0\r\n";
    return BuildPacket({.payload = payload, .protocol = protocol});
}

Frame InEthernet(const std::string& address)
{
    return EthernetFrame(0x0800, Carrying(address));
}

std::string Lines(std::initializer_list<std::string> addresses)
{
    std::string text;
    for (const auto& address : addresses)
        text += address + "\r\n";
    return text;
}

class Scanner : public testing::Test {
protected:
    std::string Save(const std::string& name, const CaptureWriter& capture, std::size_t keep = SIZE_MAX)
    {
        const fs::path path = folder / name;
        capture.Save(path, keep);
        return path.string();
    }

    TemporaryFolder folder{"vexmora-scan-test"};
};

// Each link type, in both file formats: the IPv4 frames' addresses once each
// in order, while a frame of another protocol, a non-TCP packet and a repeat
// add nothing.
TEST_F(Scanner, EveryLinkTypeInBothFormats)
{
    for (const auto& framing : AllLinkFramings()) {
        for (const auto format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
            SCOPED_TRACE(framing.name + (format == CaptureFormat::Pcap ? " pcap" : " pcapng"));
            CaptureWriter capture(format, framing.fileLinkType);
            if (framing.other)
                capture.Add(framing.other(Carrying(C)));
            capture.Add(framing.ipv4(Carrying(A)))
                .Add(framing.ipv4(Carrying(D, 17)))
                .Add(framing.ipv4(Carrying(B)))
                .Add(framing.ipv4(Carrying(A)));
            const ProgramRun run = RunProgram(Program, {Save("link.cap", capture)});
            EXPECT_EQ(run.output, Lines({A, B}));
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.errors, "");
        }
    }
}

// A receive-all socket takes at most 65535 bytes of a packet, so an address
// that begins only beyond them is never seen.
TEST_F(Scanner, FramesLongerThanAReceiveAreCut)
{
    std::string late(70000, 'x');
    late.replace(65530, A.size(), A);
    CaptureWriter capture(CaptureFormat::Pcap, 1);
    capture.Add(EthernetFrame(0x0800, BuildPacket({.payload = late})))
        .Add(EthernetFrame(0x0800, BuildPacket({.payload = B + std::string(70000, 'y')})));
    const ProgramRun run = RunProgram(Program, {Save("long.pcap", capture)});
    EXPECT_EQ(run.output, Lines({B}));
    EXPECT_EQ(run.exitStatus, 0);
}

struct GoldenCase {
    const char* name;
    std::vector<std::string> arguments; // file names are made into paths in the test folder
    std::string output;
    int exitStatus;
    std::vector<std::string> errorParts;
};

TEST_F(Scanner, GoldenRuns)
{
    const auto ab = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Add(InEthernet(B));
    const auto bc = CaptureWriter(CaptureFormat::Pcapng, 113)
                        .Add(LinuxCookedFrame(0x0800, Carrying(B)))
                        .Add(LinuxCookedFrame(0x0800, Carrying(C)));
    const auto de = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(D)).Add(InEthernet(E));
    const auto deNg = CaptureWriter(CaptureFormat::Pcapng, 1).Add(InEthernet(D)).Add(InEthernet(E));
    Save("ab.pcap", ab);
    Save("bc.pcapng", bc);
    Save("-dash.pcap", ab);
    Save("cut.pcap", de, de.Bytes().size() - 10);
    Save("cut-header.pcap", de, de.Bytes().size() - InEthernet(E).size() - 6);
    Save("cut.pcapng", deNg, deNg.Bytes().size() - 10);
    Save("wifi.pcap", CaptureWriter(CaptureFormat::Pcap, 105).Add(InEthernet(E)));
    Save("user0.pcapng", CaptureWriter(CaptureFormat::Pcapng, 147).Add(InEthernet(E)));
    Save("empty.pcap", ab, 0);
    std::ofstream(folder / "text.pcap") << "not a capture file at all\n";

    const std::vector<GoldenCase> cases = {
        {"one file", {"ab.pcap"}, Lines({A, B}), 0, {}},
        {"files share one list", {"ab.pcap", "bc.pcapng"}, Lines({A, B, C}), 0, {}},
        {"the same file twice", {"ab.pcap", "ab.pcap"}, Lines({A, B}), 0, {}},
        {"-- ends the options", {"--", "-dash.pcap"}, Lines({A, B}), 0, {}},
        {"cut inside a frame", {"cut.pcap", "bc.pcapng"}, Lines({D, B, C}), 1, {"cut.pcap: ", "truncated dump file"}},
        {"cut inside a record header", {"cut-header.pcap", "ab.pcap"}, Lines({D, A, B}), 1, {"cut-header.pcap: ", "truncated"}},
        {"pcapng cut inside a block", {"cut.pcapng", "ab.pcap"}, Lines({D, A, B}), 1, {"cut.pcapng: ", "truncated"}},
        {"unsupported link type", {"wifi.pcap", "ab.pcap"}, Lines({A, B}), 1, {"wifi.pcap: ", "link-layer type IEEE802_11 (105)"}},
        {"link type without a name", {"user0.pcapng"}, "", 1, {"user0.pcapng: ", "link-layer type 147"}},
        {"missing file", {"missing.pcap", "ab.pcap"}, Lines({A, B}), 1, {"missing.pcap: No such file or directory"}},
        {"empty file", {"empty.pcap"}, "", 1, {"empty.pcap: "}},
        {"not a capture", {"text.pcap", "ab.pcap"}, Lines({A, B}), 1, {"text.pcap: ", "format"}},
        {"a folder", {".", "ab.pcap"}, Lines({A, B}), 1, {": "}},
        {"no file", {}, "", 2, {"no capture file"}},
        {"unknown option", {"--fast", "ab.pcap"}, "", 2, {"--fast"}},
        {"-o without a name", {"ab.pcap", "-o"}, "", 2, {"-o"}},
        {"two outputs", {"-o", "x", "-o", "y", "ab.pcap"}, "", 2, {"one output"}},
        {"version", {"--version"}, "vexmora-scan 1.0.0.0\n", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments;
        for (const auto& argument : c.arguments)
            arguments.push_back(fs::exists(folder / argument) || argument.ends_with(".pcap") ? (folder / argument).string() : argument);
        const ProgramRun run = RunProgram(Program, arguments);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        for (const auto& part : c.errorParts)
            EXPECT_THAT(run.errors, HasSubstr(part));
        if (c.errorParts.empty()) {
            EXPECT_EQ(run.errors, "");
        }
    }
}

TEST_F(Scanner, HelpDescribesUsage)
{
    const ProgramRun run = RunProgram(Program, {"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.output, HasSubstr("Usage: vexmora-scan"));
    EXPECT_THAT(run.output, HasSubstr("-o"));
}

TEST_F(Scanner, ReadsStandardInputForDash)
{
    const auto ab = CaptureWriter(CaptureFormat::Pcapng, 1).Add(InEthernet(A)).Add(InEthernet(B));
    const std::string bc = Save("bc.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(B)).Add(InEthernet(C)));
    const ProgramRun run = RunProgram(Program, {"-", bc}, ab.Bytes());
    EXPECT_EQ(run.output, Lines({A, B, C}));
    EXPECT_EQ(run.exitStatus, 0);
}

// What a live `tcpdump -w - | vexmora-scan -` needs: each address shows up
// while the capture is still running.
TEST_F(Scanner, ShowsEachAddressWhileTheInputStaysOpen)
{
    ChildProcess scanner(Program, {"-"});
    const CaptureWriter first = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A));
    ASSERT_TRUE(scanner.Write(first.Bytes()));
    EXPECT_EQ(scanner.Read(A.size() + 2), A + "\r\n");

    const CaptureWriter second = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(B));
    const std::span<const std::uint8_t> record = std::span(second.Bytes()).subspan(24);
    ASSERT_TRUE(scanner.Write(record));
    EXPECT_EQ(scanner.Read(B.size() + 2), B + "\r\n");

    scanner.CloseInput();
    EXPECT_EQ(scanner.ReadAll(), "");
    EXPECT_EQ(scanner.Wait(), 0);
}

// `vexmora-scan - | head`: a reader that leaves ends the scan as it ends cat
// or grep, by SIGPIPE, with nothing said.
TEST_F(Scanner, AReaderThatGoesAwayEndsItAsAFilter)
{
    ChildProcess scanner(Program, {"-"});
    scanner.CloseOutput();
    scanner.Write(CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Bytes());
    scanner.CloseInput();
    EXPECT_EQ(scanner.EndingSignal(), SIGPIPE);
    EXPECT_EQ(scanner.ErrorText(), "");
}

TEST_F(Scanner, OutputFileGetsTheSameBytes)
{
    const std::string ab = Save("ab.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Add(InEthernet(B)));
    const fs::path result = folder / "found.txt";
    std::ofstream(result) << "old contents that must go\r\n";

    const ProgramRun run = RunProgram(Program, {"-o", result.string(), ab});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadFile(result), Lines({A, B}));

    const ProgramRun again = RunProgram(Program, {"--output=" + result.string(), ab, ab});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(ReadFile(result), Lines({A, B}));
}

TEST_F(Scanner, OutputFileKeepsWhatCameBeforeDamage)
{
    const auto de = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(D)).Add(InEthernet(E));
    const std::string cut = Save("cut.pcap", de, de.Bytes().size() - 3);
    const fs::path result = folder / "found.txt";
    const ProgramRun run = RunProgram(Program, {"-o", result.string(), cut});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.errors, HasSubstr("cut.pcap: "));
    EXPECT_EQ(ReadFile(result), Lines({D}));
}

TEST_F(Scanner, OutputFileThatCannotBeWrittenIsAnErrorAndLeavesNoTrace)
{
    const std::string ab = Save("ab.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)));
    fs::create_directory(folder / "taken");
    std::ofstream(folder / "taken" / "inside") << "kept";
    const std::vector<fs::path> unwritable = {folder / "no-such-folder" / "found.txt", folder / "taken"};
    for (const auto& path : unwritable) {
        SCOPED_TRACE(path.string());
        const ProgramRun run = RunProgram(Program, {"-o", path.string(), ab});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_THAT(run.errors, HasSubstr(path.string() + ": "));
    }
    EXPECT_EQ(ReadFile(folder / "taken" / "inside"), "kept");
    const auto entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(entries, 2) << "only ab.pcap and taken/ should be left";
}

// Runs the scanner as root and as alice: the exit status and standard error
// of each.
struct RunAs {
    const char* who;
    ProgramRun run;
};

// The user runs a copy of the scanner in `reachable`, a folder open to them:
// the build tree may lie where only root may enter, as under root's home.
std::vector<RunAs> RunAsRootAndAs(const TestUser& user, const fs::path& reachable,
                                  const std::vector<std::string>& arguments)
{
    const fs::path userProgram = reachable / "vexmora-scan";
    fs::copy_file(Program, userProgram, fs::copy_options::skip_existing);
    std::vector<std::string> asUser = user.SetprivArguments();
    asUser.push_back("/usr/bin/timeout");
    asUser.push_back("10");
    asUser.push_back(userProgram.string());
    asUser.insert(asUser.end(), arguments.begin(), arguments.end());
    std::vector<std::string> asRoot = {"10", Program};
    asRoot.insert(asRoot.end(), arguments.begin(), arguments.end());
    return {{"root", RunProgram("/usr/bin/timeout", asRoot)}, {"user", RunProgram("/usr/bin/setpriv", asUser)}};
}

// A stranger's link planted in a shared sticky folder is not followed, by
// root or by the user it was meant for, whether it stands at the name or for
// a folder on the way (`ln -s /home/alice /tmp/work`, then `-o
// /tmp/work/.bashrc`); nor is a stranger's FIFO there written, with its
// owner reading. The scanner names the file, exits 1 and writes nothing
// anywhere.
TEST_F(Scanner, OutputThroughAStrangersLinkOrFifoIsRefused)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    fs::permissions(folder, fs::perms(0755));
    const std::string capture = Save("a.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)));
    const fs::path shared = folder / "shared";
    const fs::path home = folder / "home";
    fs::create_directory(shared);
    fs::create_directory(home);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(home.c_str(), alice.uid, alice.gid), 0);
    const fs::path victim = home / ".bashrc";
    std::ofstream(victim) << "earlier\n";
    ASSERT_EQ(::chown(victim.c_str(), alice.uid, alice.gid), 0);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const auto plant = [&](const fs::path& target, const fs::path& link) {
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), mallory.uid, mallory.gid), 0);
    };
    plant(victim, shared / "list.txt.TXT");
    plant(home, shared / "work");
    const fs::path fifo = shared / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), mallory.uid, mallory.gid), 0);
    FifoReader stranger(fifo);

    for (const fs::path& path : {shared / "list.txt.TXT", shared / "work" / ".bashrc", fifo}) {
        for (const auto& [who, run] : RunAsRootAndAs(alice, folder, {"-o", path.string(), capture})) {
            SCOPED_TRACE(path.string() + " by " + who);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.errors, "vexmora-scan: " + path.string() + ": Permission denied\n");
            EXPECT_EQ(ReadFile(victim), "earlier\n");
            EXPECT_EQ(FolderEntries(shared), (std::vector<std::string>{"fifo", "list.txt.TXT", "work"}));
            EXPECT_EQ(FolderEntries(home), std::vector<std::string>{".bashrc"});
        }
    }
    EXPECT_EQ(stranger.ReadToEnd(), "");
}

// A stranger's file in a shared folder (06777, so that they could rewrite the
// list) lends root's list none of its bits: it gets a new file's mode.
TEST_F(Scanner, OutputOverAStrangersFileTakesANewFilesMode)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const std::string capture = Save("a.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)));
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path planted = shared / "b.txt";
    std::ofstream(planted) << "";
    ASSERT_EQ(::chown(planted.c_str(), mallory.uid, mallory.gid), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 06777), 0);

    const ProgramRun run = RunProgram(Program, {"-o", planted.string(), capture});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadFile(planted), Lines({A}));
    struct stat status {};
    ASSERT_EQ(::stat(planted.c_str(), &status), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(status.st_uid, 0u);
}

// A FIFO that nobody reads fails the output at once: a background job,
// deaf to Ctrl-C, would otherwise wait for good.
TEST_F(Scanner, OutputToAFifoThatNobodyReadsFailsAtOnce)
{
    const std::string capture = Save("a.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)));
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ProgramRun run = RunProgram("/usr/bin/timeout", {"10", Program, "-o", fifo.string(), capture});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "vexmora-scan: " + fifo.string() + ": No such device or address\n");
}

// What is not a regular file is written in place, never replaced: the null
// and full devices (twins made in the test's folder, so that no fault can
// touch the real ones) and a FIFO, each write checked.
TEST_F(Scanner, OutputToADeviceOrFifoIsWrittenInPlace)
{
    const std::string capture = Save("ab.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Add(InEthernet(B)));
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    const ProgramRun toFifo = RunProgram(Program, {"-o", fifo.string(), capture});
    EXPECT_EQ(toFifo.exitStatus, 0);
    EXPECT_EQ(reader.ReadToEnd(), Lines({A, B}));
    EXPECT_TRUE(fs::is_fifo(fifo));

    const ProgramRun toStdout = RunProgram(Program, {"-o", "/dev/stdout", capture});
    EXPECT_EQ(toStdout.exitStatus, 0);
    EXPECT_EQ(toStdout.output, Lines({A, B}));

    REQUIRE_ROOT("to make device nodes");
    const struct {
        const char* name;
        unsigned minor;
        int exitStatus;
        const char* error;
    } devices[] = {{"null", 3, 0, ""}, {"full", 7, 1, ": No space left on device"}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.name);
        const fs::path device = folder / d.name;
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, d.minor)), 0);
        const ProgramRun run = RunProgram(Program, {"-o", device.string(), capture});
        EXPECT_EQ(run.exitStatus, d.exitStatus);
        EXPECT_EQ(run.errors, *d.error ? "vexmora-scan: " + device.string() + d.error + "\n" : "");
        EXPECT_TRUE(fs::is_character_file(device));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

// `-o /dev/stdout` where standard output is a regular file: the file is
// replaced whole in its own folder, found by the path the kernel gives for
// it; a file no path leads to any more (deleted while held open) cannot be
// replaced and is not written half-way either.
TEST_F(Scanner, OutputToStandardOutputThatIsARegularFile)
{
    const std::string capture = Save("ab.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Add(InEthernet(B)));
    const fs::path result = folder / "out.txt";
    std::ofstream(result) << "old\r\n";
    const ProgramRun replaced =
        RunProgram("/bin/sh", {"-c", R"(exec "$0" -o /dev/stdout "$1" >>"$2")", Program, capture, result.string()});
    EXPECT_EQ(replaced.exitStatus, 0);
    EXPECT_EQ(replaced.errors, "");
    EXPECT_EQ(ReadFile(result), Lines({A, B}));

    const ProgramRun unnamed = RunProgram(
        "/bin/sh", {"-c", R"(exec 3>"$2"; rm "$2"; exec "$0" -o /dev/stdout "$1" >&3)", Program, capture, result.string()});
    EXPECT_EQ(unnamed.exitStatus, 1);
    EXPECT_EQ(unnamed.errors, "vexmora-scan: /dev/stdout: No such device or address\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Waits until the scanner's temporary output file in `folder` holds `bytes`.
bool WaitForTemporary(const fs::path& folder, const std::string& bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".vexmora-") && ReadFile(entry.path()) == bytes)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool WaitUntilStopped(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(") ");
        if (state != std::string::npos && stat.compare(state + 2, 1, "T") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// tcpdump -w - | vexmora-scan [-o FILE] - ended by Ctrl-C, a terminal that
// hangs up or a kill: the addresses found so far are delivered (the file
// committed whole), nothing temporary stays, and the exit status says which
// signal it was.
TEST_F(Scanner, AStopSignalDeliversWhatWasFound)
{
    const CaptureWriter ab = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Add(InEthernet(B));
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        {
            ChildProcess scanner(Program, {"-"});
            ASSERT_TRUE(scanner.Write(ab.Bytes()));
            ASSERT_EQ(scanner.Read(Lines({A, B}).size()), Lines({A, B}));
            scanner.Signal(number);
            EXPECT_EQ(scanner.Wait(), 128 + number);
            EXPECT_EQ(scanner.ErrorText(), "");
        }
        const fs::path result = folder / "found.txt";
        std::ofstream(result) << "earlier\r\n";
        ChildProcess scanner(Program, {"-o", result.string(), "-"});
        ASSERT_TRUE(scanner.Write(ab.Bytes()));
        ASSERT_TRUE(WaitForTemporary(folder, Lines({A, B})));
        scanner.Signal(number);
        EXPECT_EQ(scanner.Wait(), 128 + number);
        EXPECT_EQ(scanner.ErrorText(), "");
        EXPECT_EQ(ReadFile(result), Lines({A, B}));
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"found.txt"});
    }
}

// Under nohup a hang-up is ignored from the start, and stays ignored.
TEST_F(Scanner, ASignalIgnoredFromTheStartStaysIgnored)
{
    ChildProcess scanner("/usr/bin/nohup", {Program, "-"});
    ASSERT_TRUE(scanner.Write(CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Bytes()));
    ASSERT_EQ(scanner.Read(A.size() + 2), A + "\r\n");
    scanner.Signal(SIGHUP);
    const CaptureWriter second = CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(B));
    ASSERT_TRUE(scanner.Write(std::span(second.Bytes()).subspan(24)));
    EXPECT_EQ(scanner.Read(B.size() + 2), B + "\r\n");
    scanner.CloseInput();
    EXPECT_EQ(scanner.Wait(), 0);
}

// A second signal while the first is still being dealt with ends the scanner
// at once: the file is not committed, and the temporary file is gone too.
TEST_F(Scanner, ASecondStopSignalEndsAtOnceLeavingNoTemporary)
{
    const fs::path result = folder / "found.txt";
    std::ofstream(result) << "earlier\r\n";
    ChildProcess scanner(Program, {"-o", result.string(), "-"});
    ASSERT_TRUE(scanner.Write(CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)).Bytes()));
    ASSERT_TRUE(WaitForTemporary(folder, Lines({A})));
    // Stopped, it takes both signals together when it goes on.
    scanner.Signal(SIGSTOP);
    ASSERT_TRUE(WaitUntilStopped(scanner.Pid()));
    scanner.Signal(SIGINT);
    scanner.Signal(SIGTERM);
    scanner.Signal(SIGCONT);
    EXPECT_EQ(scanner.Wait(), 128 + SIGTERM);
    EXPECT_EQ(ReadFile(result), "earlier\r\n");
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"found.txt"});
}

bool HoldsTemporary(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".vexmora-"))
            return true;
    }
    return false;
}

// Starts the scanner under ptrace and stops it at each system call until its
// temporary file exists in `folder`: that is right after the call that
// created it, before anything else the scanner does. There `signals` are
// sent, and the scanner is let go. Its exit status, or -1.
int SignalRightAfterTheTemporaryIsCreated(const std::vector<std::string>& arguments, const fs::path& folder,
                                          std::initializer_list<int> signals)
{
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(Program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        return -1;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int passOn = 0;
    while (true) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, passOn);
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
            return -1;
        const bool atCall = WSTOPSIG(status) == (SIGTRAP | 0x80);
        passOn = atCall ? 0 : WSTOPSIG(status);
        if (atCall && HoldsTemporary(folder))
            break;
    }
    for (const int number : signals)
        ::kill(child, number);
    ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two stop signals that land between the temporary file's creation and the
// moment the scanner knows to remove it still leave nothing behind: the
// signals wait until it knows.
TEST_F(Scanner, TwoStopSignalsRightAfterTheTemporaryIsCreatedLeaveNoTemporary)
{
    const std::string capture = Save("a.pcap", CaptureWriter(CaptureFormat::Pcap, 1).Add(InEthernet(A)));
    const fs::path result = folder / "found.txt";
    std::ofstream(result) << "earlier\r\n";
    const int exitStatus = SignalRightAfterTheTemporaryIsCreated({"-o", result.string(), capture}, folder, {SIGINT, SIGTERM});
    if (exitStatus == -1)
        SKIP_OR_FAIL_UNDER_CI("cannot trace the scanner's system calls here");
    EXPECT_EQ(exitStatus, 128 + SIGTERM);
    EXPECT_EQ(ReadFile(result), "earlier\r\n");
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"a.pcap", "found.txt"}));
}

// Runs the scanner with its standard output, and its standard error when
// `errorsToo`, on a pseudo-terminal in a UTF-8 locale: the bytes it wrote
// there. Output processing is off, so that the terminal adds no CR of its own
// before each LF.
std::string RunOnTerminal(const std::vector<std::string>& arguments, bool errorsToo = false)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "<no pseudo-terminal>";
    termios settings{};
    ::tcgetattr(slave, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &settings);
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(slave, STDOUT_FILENO);
        if (errorsToo)
            ::dup2(slave, STDERR_FILENO);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::execv(Program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    std::string screen;
    char chunk[4096];
    ssize_t got = 0;
    // EIO once the scanner, the last holder of the terminal's other end, ends.
    while ((got = ::read(master, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        screen.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    return screen;
}

// Addresses from the network may carry what a terminal obeys. On a terminal
// each control byte shows as \xNN and the code page 936 text in the
// terminal's own character set; pipes, and --raw, keep the bytes as found.
TEST_F(Scanner, ATerminalIsShownControlBytesEscapedAndTextConverted)
{
    const struct {
        const char* what;
        std::string address;
        std::string shown;
    } cases[] = {
        {"clipboard write", "rtsp://evil/\x1b]52;c;ZXZpbA==\x07.rm", "rtsp://evil/\\x1b]52;c;ZXZpbA==\\x07.rm"},
        {"colour and DEL", "mms://a.example/\x1b[31mred\x7f.wmv", "mms://a.example/\\x1b[31mred\\x7f.wmv"},
        {"Chinese text", "mms://\xC4\xE3\xBA\xC3/a.wmv", "mms://\xE4\xBD\xA0\xE5\xA5\xBD/a.wmv"},
        {"bytes that are no character", "mms://b.example/\x9b" "2J\x81.asf", "mms://b.example/\\x9b2J\\x81.asf"},
        {"a line end inside", "mms://c.example/x\r\ny.mp4", "mms://c.example/x\\x0d\\x0ay.mp4"},
    };
    CaptureWriter capture(CaptureFormat::Pcap, 1);
    std::string raw;
    std::string shown;
    for (const auto& c : cases) {
        capture.Add(InEthernet(c.address));
        raw += c.address + "\r\n";
        shown += c.shown + "\r\n";
    }
    const std::string path = Save("hostile.pcap", capture);

    EXPECT_EQ(RunProgram(Program, {path}).output, raw);
    EXPECT_EQ(RunOnTerminal({path}), shown);
    EXPECT_EQ(RunOnTerminal({"--raw", path}), raw);
}

// A file's name is whoever named it's choice: a capture in a shared folder
// named with a clipboard write reached the terminal through an error
// message. On a terminal the names in messages show their control bytes
// escaped, as addresses do, while text of the terminal's own character set
// shows as it is; a pipe gets the names as they are.
TEST_F(Scanner, NamesInMessagesOnATerminalShowControlBytesEscaped)
{
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"clipboard write", "\x1b]52;c;ZXZpbA==\x07.pcap", "\\x1b]52;c;ZXZpbA==\\x07.pcap"},
        {"a C1 control in UTF-8", "\xC2\x9b" "2J.pcap", "\\xc2\\x9b2J.pcap"},
        {"a line end", "a\nvexmora-scan: b.pcap", "a\\x0avexmora-scan: b.pcap"},
        {"no character at all", "\xff.pcap", "\\xff.pcap"},
        {"Chinese text", "\xE4\xBD\xA0\xE5\xA5\xBD.pcap", "\xE4\xBD\xA0\xE5\xA5\xBD.pcap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path capture = folder / c.name;
        std::ofstream(capture) << "not a capture";
        const std::string screen = RunOnTerminal({capture.string()}, true);
        EXPECT_THAT(screen, HasSubstr((folder / c.shown).string() + ": ")) << screen;
        EXPECT_THAT(RunProgram(Program, {capture.string()}).errors,
                    HasSubstr("vexmora-scan: " + (folder / c.name).string() + ": "));
        const fs::path output = folder / c.name / "found.txt";
        EXPECT_THAT(RunOnTerminal({"-o", output.string(), capture.string()}, true),
                    HasSubstr((folder / c.shown / "found.txt").string() + ": "));
        fs::remove(capture);
    }
}

} // namespace
