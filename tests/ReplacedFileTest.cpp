// Saving through names that others may have prepared: links planted in shared
// folders, files with special permission bits, devices and FIFOs.
#include "ReplacedFile.h"

#include "FolderEntries.h"
#include "PrivateNetwork.h"
#include "TestUsers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::string List = "mms://a.example/x.wmv\r\nrtsp://evil/$(id>/tmp/owned).rm\r\n";

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

enum SaveOutcome { Saved = 0, NotCreated = 1, NotWritten = 2 };

// The list saved under `path`: Saved, or the step that failed.
int SaveList(const std::string& path, std::string* error = nullptr)
{
    std::string failure;
    const auto file = ReplacedFile::Create(path, failure);
    if (!file) {
        if (error)
            *error = failure;
        return NotCreated;
    }
    if (file->Write(List) && file->Finish())
        return Saved;
    if (error)
        *error = file->Error();
    return NotWritten;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode;
}

class ReplacedFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vexmora-replaced-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The test users must reach what is inside.
        fs::permissions(folder, fs::perms(0755));
    }

    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// Who owns a planted link and the folder it lies in decides whether a save
// follows it, as fs.protected_symlinks decides for the kernel: a stranger's
// link in a sticky folder that anyone may write is refused, for root too, and
// then nothing is written anywhere.
TEST_F(ReplacedFileTest, ALinkIsFollowedOnlyWhereTheKernelWouldFollowIt)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    enum Who { Root, Alice, Mallory };
    const auto uidOf = [&](Who who) { return who == Root ? 0 : who == Alice ? alice.uid : mallory.uid; };
    const struct {
        const char* what;
        mode_t folderMode;
        Who folderOwner;
        Who linkOwner;
        Who saver;
        bool followed;
    } cases[] = {
        {"a stranger's link in a shared sticky folder", 01777, Root, Mallory, Alice, false},
        {"the same link, saved by root", 01777, Root, Mallory, Root, false},
        {"the saver's own link in a shared sticky folder", 01777, Root, Alice, Alice, true},
        {"the folder owner's link in a sticky folder", 01777, Mallory, Mallory, Alice, true},
        {"a stranger's link in a folder without the sticky bit", 0777, Root, Mallory, Alice, true},
        {"a stranger's link in a sticky folder not everyone may write", 01775, Root, Mallory, Alice, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path place = folder / std::to_string(++number);
        const fs::path links = place / "links";
        const fs::path home = place / "home";
        fs::create_directories(links);
        fs::create_directories(home);
        fs::permissions(place, fs::perms(0755));
        const fs::path victim = home / ".bashrc";
        WriteFile(victim, "earlier\n");
        ASSERT_EQ(::chown(home.c_str(), alice.uid, alice.gid), 0);
        ASSERT_EQ(::chown(victim.c_str(), alice.uid, alice.gid), 0);
        ASSERT_EQ(::chown(links.c_str(), uidOf(c.folderOwner), 0), 0);
        ASSERT_EQ(::chmod(links.c_str(), c.folderMode), 0);
        const fs::path link = links / "list.txt.TXT";
        fs::create_symlink(victim, link);
        ASSERT_EQ(::lchown(link.c_str(), uidOf(c.linkOwner), 0), 0);

        const auto save = [&] { return SaveList(link.string()); };
        const int outcome = c.saver == Root ? save() : (c.saver == Alice ? alice : mallory).Run(save);
        EXPECT_EQ(outcome, c.followed ? Saved : NotCreated);
        EXPECT_EQ(ReadFile(victim), c.followed ? List : "earlier\n");
        EXPECT_EQ(FolderEntries(links), std::vector<std::string>{"list.txt.TXT"});
        EXPECT_EQ(FolderEntries(home), std::vector<std::string>{".bashrc"});
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// A link of the saver's own that leads to a stranger's planted link is
// refused at the second step as much as the first.
TEST_F(ReplacedFileTest, EveryLinkOnTheWayIsChecked)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path victim = folder / "victim";
    WriteFile(victim, "earlier\n");
    ASSERT_EQ(::chown(victim.c_str(), alice.uid, alice.gid), 0);
    fs::create_symlink(victim, shared / "planted");
    ASSERT_EQ(::lchown((shared / "planted").c_str(), mallory.uid, mallory.gid), 0);
    fs::create_symlink(shared / "planted", shared / "mine");
    ASSERT_EQ(::lchown((shared / "mine").c_str(), alice.uid, alice.gid), 0);

    EXPECT_EQ(alice.Run([&] { return SaveList((shared / "mine").string()); }), NotCreated);
    EXPECT_EQ(ReadFile(victim), "earlier\n");
    EXPECT_EQ(FolderEntries(shared), (std::vector<std::string>{"mine", "planted"}));
}

TEST_F(ReplacedFileTest, AReplacedFileKeepsItsPermissionsButNeverSetuidSetgidOrSticky)
{
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {
        {04755, 0755}, {02755, 0755}, {01755, 0755}, {06775, 0775}, {0640, 0640}, {0600, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before));
        const fs::path path = folder / "list";
        WriteFile(path, "earlier\n");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        ASSERT_EQ(ModeOf(path) & 07777, c.before);
        EXPECT_EQ(SaveList(path.string()), Saved);
        EXPECT_EQ(ReadFile(path), List);
        EXPECT_EQ(ModeOf(path), S_IFREG | c.after);
    }
}

// Devices of the same kind as /dev/null and /dev/full, made in the test's
// own folder so that no fault here can touch the real ones.
TEST_F(ReplacedFileTest, ADeviceIsWrittenInPlaceAndEveryWriteChecked)
{
    REQUIRE_ROOT("to make device nodes");
    const struct {
        const char* name;
        unsigned minor;
        int outcome;
    } cases[] = {{"null", 3, Saved}, {"full", 7, NotWritten}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path device = folder / c.name;
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, c.minor)), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
        const fs::path link = folder / (std::string(c.name) + "-link");
        fs::create_symlink(device, link);
        for (const fs::path& path : {device, link}) {
            std::string error;
            EXPECT_EQ(SaveList(path.string(), &error), c.outcome);
            if (c.outcome != Saved) {
                EXPECT_EQ(error, path.string() + ": No space left on device");
            }
            EXPECT_EQ(ModeOf(device), S_IFCHR | 0666);
        }
    }
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"full", "full-link", "null", "null-link"}));
}

TEST_F(ReplacedFileTest, AFifoGetsTheBytes)
{
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(fifo); });
    EXPECT_EQ(SaveList(fifo.string()), Saved);
    reader.join();
    EXPECT_EQ(received, List);
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"fifo"});
}

// A reader that goes away is a failed save, not the end of the saving
// process (SIGPIPE would end this test).
TEST_F(ReplacedFileTest, AFifoWhoseReaderLeavesIsAFailedWrite)
{
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });
    std::string error;
    const auto file = ReplacedFile::Create(fifo.string(), error);
    reader.join();
    ASSERT_NE(file, nullptr) << error;
    // More than the pipe holds, so that the write meets the closed end.
    EXPECT_FALSE(file->Write(std::string(1 << 20, 'x')));
    EXPECT_EQ(file->Error(), fifo.string() + ": Broken pipe");
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
}

TEST_F(ReplacedFileTest, WhatCannotBeWrittenInPlaceIsRefused)
{
    fs::create_directory(folder / "folder");
    fs::create_symlink(folder / "folder", folder / "to-folder");
    fs::create_symlink("loop", folder / "loop");
    const std::string paths[] = {"folder", "to-folder", "loop", "folder/", "missing/list"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_EQ(SaveList((folder / path).string(), &error), NotCreated);
        EXPECT_EQ(error.rfind((folder / path).string() + ": ", 0), 0u) << error;
    }
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"folder", "loop", "to-folder"}));
    EXPECT_TRUE(fs::is_empty(folder / "folder"));
}

} // namespace
