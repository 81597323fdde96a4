// Saving through names that others may have prepared: links planted in shared
// folders, files with special permission bits, devices and FIFOs.
#include "ReplacedFile.h"

#include "FifoReader.h"
#include "FolderEntries.h"
#include "PrivateNetwork.h"
#include "ReadFile.h"
#include "TemporaryFolder.h"
#include "TestUsers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

const std::string List = "mms://a.example/x.wmv\r\nrtsp://evil/$(id>/tmp/owned).rm\r\n";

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
    // The test users must reach what is inside.
    TemporaryFolder folder{"vexmora-replaced", fs::perms(0755)};
};

// Who owns a planted link and the folder it lies in decides whether a save
// follows it. A folder that anyone but the saver and root may write (a group
// or others write bit), or that belongs to someone else, is shared: a link
// there is followed only when it is the saver's, or root's in a folder of
// root's (as in /tmp). Otherwise it is refused, for root too, and then
// nothing is written anywhere. It is the same for a link at the name and for
// one that stands for a folder on the way to it (`ln -s /home/alice
// /tmp/work`, then a save to /tmp/work/.bashrc).
TEST_F(ReplacedFileTest, ALinkIsFollowedOnlyWhereNoStrangerCouldHavePlantedIt)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    enum Who { Root, Alice, Mallory };
    const auto uidOf = [&](Who who) { return who == Root ? 0 : who == Alice ? alice.uid : mallory.uid; };
    // Every folder is in the stranger's group, which the saver's own link
    // in the group-writable folder shows the saver can reach.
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
        {"root's link in root's shared sticky folder", 01777, Root, Root, Alice, true},
        {"a stranger's link in the stranger's own sticky folder", 01777, Mallory, Mallory, Alice, false},
        {"a stranger's link in the stranger's folder anyone may write", 0777, Mallory, Mallory, Alice, false},
        {"a stranger's link in root's folder anyone may write", 0777, Root, Mallory, Alice, false},
        {"a stranger's link in a group-writable sticky folder", 01770, Root, Mallory, Alice, false},
        {"the saver's own link in a group-writable sticky folder", 01770, Root, Alice, Alice, true},
        {"the saver's own link in a stranger's folder", 0777, Mallory, Alice, Alice, true},
        {"the saver's own link in the saver's own folder", 0755, Alice, Alice, Alice, true},
        {"root's link in root's folder", 0755, Root, Root, Alice, true},
        {"a user's link in their own folder, saved by root", 0755, Alice, Alice, Root, false},
    };
    int number = 0;
    for (const auto& c : cases) {
        for (const bool asFolder : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (asFolder ? ", as a folder" : ", at the name"));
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
            ASSERT_EQ(::chown(links.c_str(), uidOf(c.folderOwner), mallory.gid), 0);
            ASSERT_EQ(::chmod(links.c_str(), c.folderMode), 0);
            const fs::path link = links / (asFolder ? "work" : "list.txt.TXT");
            fs::create_symlink(asFolder ? home : victim, link);
            ASSERT_EQ(::lchown(link.c_str(), uidOf(c.linkOwner), 0), 0);

            const fs::path saved = asFolder ? link / ".bashrc" : link;
            const auto save = [&] { return SaveList(saved.string()); };
            const int outcome = c.saver == Root ? save() : (c.saver == Alice ? alice : mallory).Run(save);
            EXPECT_EQ(outcome, c.followed ? Saved : NotCreated);
            EXPECT_EQ(ReadFile(victim), c.followed ? List : "earlier\n");
            EXPECT_EQ(FolderEntries(links), std::vector<std::string>{link.filename().string()});
            EXPECT_EQ(FolderEntries(home), std::vector<std::string>{".bashrc"});
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

// Every link on the way is checked, wherever it stands: a link of the
// saver's own whose text leads to, or through, a stranger's planted link is
// refused at the second step as much as the first.
TEST_F(ReplacedFileTest, EveryLinkOnTheWayIsChecked)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    const fs::path shared = folder / "shared";
    const fs::path home = folder / "home";
    fs::create_directory(shared);
    fs::create_directory(home);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(home.c_str(), alice.uid, alice.gid), 0);
    const fs::path victim = home / "victim";
    WriteFile(victim, "earlier\n");
    ASSERT_EQ(::chown(victim.c_str(), alice.uid, alice.gid), 0);
    const auto plant = [](const fs::path& target, const fs::path& link, const TestUser& owner) {
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), owner.uid, owner.gid), 0);
    };
    plant(victim, shared / "planted", mallory);
    plant(home, shared / "planted-folder", mallory);
    plant(shared / "planted", shared / "to-planted", alice);
    plant("planted-folder/victim", shared / "through-planted", alice);
    plant("planted-folder", shared / "to-planted-folder", alice);

    for (const char* name : {"to-planted", "through-planted", "to-planted-folder/victim"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(alice.Run([&] { return SaveList((shared / name).string()); }), NotCreated);
        EXPECT_EQ(ReadFile(victim), "earlier\n");
        EXPECT_EQ(FolderEntries(home), std::vector<std::string>{"victim"});
    }
    EXPECT_EQ(FolderEntries(shared).size(), 5u);
}

// Where no rule stands in the way, links in the folders are followed as the
// kernel follows them: relative to the link's own folder, ".." from where the
// link led, and at most 40 links in one walk.
TEST_F(ReplacedFileTest, LinksInTheFoldersAreFollowedAsTheKernelFollowsThem)
{
    const fs::path inner = folder / "inner";
    fs::create_directory(inner);
    fs::create_directory(folder / "links");
    fs::create_symlink("../inner", folder / "links" / "relative");
    fs::create_symlink(inner, folder / "links" / "absolute");
    fs::create_symlink("relative", folder / "links" / "chained");
    fs::create_symlink(inner, folder / "links" / "hop0");
    for (int hop = 1; hop <= 40; ++hop)
        fs::create_symlink("hop" + std::to_string(hop - 1), folder / "links" / ("hop" + std::to_string(hop)));
    const struct {
        const char* path;
        const char* landsIn; // empty: refused
    } cases[] = {
        {"links/relative/list", "inner"},
        {"links/absolute/list", "inner"},
        {"links/chained/list", "inner"},
        {"links/relative/../list", "."},
        {"links/./absolute//list", "inner"},
        {"links/hop39/list", "inner"},
        {"links/hop40/list", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        const int outcome = SaveList((folder / c.path).string(), &error);
        if (*c.landsIn == '\0') {
            EXPECT_EQ(outcome, NotCreated);
            EXPECT_EQ(error, (folder / c.path).string() + ": Too many levels of symbolic links");
            continue;
        }
        EXPECT_EQ(outcome, Saved) << error;
        const fs::path landed = folder / c.landsIn / "list";
        EXPECT_EQ(ReadFile(landed), List);
        fs::remove(landed);
    }
    EXPECT_TRUE(fs::is_empty(inner));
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

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Only the saver's own file lends its permission bits: a stranger's file in
// a shared folder chose them for itself (06777, so that its owner could
// rewrite root's list). Root replaces it with a file of a new file's mode;
// anyone else may not replace it at all there.
TEST_F(ReplacedFileTest, OnlyTheSaversOwnFileLendsItsMode)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const struct {
        const char* what;
        const TestUser* owner; // none: root
        const TestUser* saver; // none: root
        mode_t before;
        int outcome;
        mode_t after;
    } cases[] = {
        {"a stranger's file, saved by root", &mallory, nullptr, 06777, Saved, NewFileMode()},
        {"a stranger's owner-only file, saved by root", &mallory, nullptr, 0600, Saved, NewFileMode()},
        {"root's own file", nullptr, nullptr, 0604, Saved, 0604},
        {"the saver's own file", &alice, &alice, 0640, Saved, 0640},
        {"a stranger's file, saved by another user", &mallory, &alice, 0666, NotWritten, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = shared / "b.txt";
        fs::remove(path);
        WriteFile(path, "earlier\n");
        const uid_t owner = c.owner ? c.owner->uid : 0;
        ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : c.owner->gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        const auto save = [&] { return SaveList(path.string()); };
        EXPECT_EQ(c.saver ? c.saver->Run(save) : save(), c.outcome);
        EXPECT_EQ(ModeOf(path), S_IFREG | c.after);
        EXPECT_EQ(ReadFile(path), c.outcome == Saved ? List : "earlier\n");
        EXPECT_EQ(FolderEntries(shared), std::vector<std::string>{"b.txt"});
    }
}

// The bits come from the file that was checked when the save began, through
// its descriptor: one swapped in under the name before the rename lends none.
TEST_F(ReplacedFileTest, AFileSwappedInDuringTheSaveLendsNoMode)
{
    const fs::path path = folder / "list";
    WriteFile(path, "earlier\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::string error;
    const auto file = ReplacedFile::Create(path.string(), error);
    ASSERT_NE(file, nullptr) << error;
    const fs::path swapped = folder / "swapped";
    WriteFile(swapped, "swapped\n");
    ASSERT_EQ(::chmod(swapped.c_str(), 06777), 0);
    fs::rename(swapped, path);
    ASSERT_TRUE(file->Write(List));
    ASSERT_TRUE(file->Finish()) << file->Error();
    EXPECT_EQ(ReadFile(path), List);
    EXPECT_EQ(ModeOf(path), S_IFREG | 0600);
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
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.Valid());
    EXPECT_EQ(SaveList(fifo.string()), Saved);
    EXPECT_EQ(reader.ReadToEnd(), List);
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"fifo"});
}

// A FIFO that nobody reads would hold the save for good (a script's
// background job, deaf to Ctrl-C, waited 15 minutes): it is a failed save at
// once. The save runs in a child that an alarm ends, so that a wait fails
// the test rather than hanging it.
TEST_F(ReplacedFileTest, AFifoWithoutAReaderIsAFailedSaveAtOnce)
{
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        std::string error;
        const int outcome = SaveList(fifo.string(), &error);
        ::_exit(outcome == NotCreated && error == fifo.string() + ": No such device or address" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"fifo"});
}

// A stranger's FIFO or device at the name in a shared folder (as for links:
// one that anyone but the saver and root may write, or that belongs to
// someone else) is refused as their link would be, for root too: with the
// stranger reading, the list would go to them. The saver's own, and any in
// a folder that is not shared, take the bytes.
TEST_F(ReplacedFileTest, AStrangersFifoOrDeviceInASharedFolderIsRefused)
{
    REQUIRE_ROOT("to create users and device nodes");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    const struct {
        const char* what;
        mode_t folderMode;
        const TestUser* folderOwner; // none: root
        const TestUser* nodeOwner;
        const TestUser* saver; // none: root
        bool device;
        bool taken;
    } cases[] = {
        {"a stranger's FIFO, saved by root", 01777, nullptr, &mallory, nullptr, false, false},
        {"a stranger's FIFO, saved by a user", 01777, nullptr, &mallory, &alice, false, false},
        {"a stranger's device, saved by root", 01777, nullptr, &mallory, nullptr, true, false},
        {"the saver's own FIFO", 01777, nullptr, &alice, &alice, false, true},
        {"a stranger's FIFO in the stranger's own sticky folder", 01777, &mallory, &mallory, &alice, false, false},
        {"a stranger's FIFO in the stranger's folder anyone may write", 0777, &mallory, &mallory, &alice, false, false},
        {"a stranger's FIFO in the stranger's own folder", 0755, &mallory, &mallory, &alice, false, false},
        {"a stranger's FIFO in root's folder anyone may write", 0777, nullptr, &mallory, &alice, false, false},
        {"a stranger's FIFO in a group-writable sticky folder", 01770, nullptr, &mallory, &alice, false, false},
        {"the saver's own FIFO in a group-writable sticky folder", 01770, nullptr, &alice, &alice, false, true},
        {"a user's FIFO in root's folder", 0755, nullptr, &mallory, &alice, false, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path place = folder / std::to_string(++number);
        fs::create_directory(place);
        ASSERT_EQ(::chown(place.c_str(), c.folderOwner ? c.folderOwner->uid : 0, mallory.gid), 0);
        ASSERT_EQ(::chmod(place.c_str(), c.folderMode), 0);
        const fs::path node = place / "list.txt.TXT";
        ASSERT_EQ(c.device ? ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) : ::mkfifo(node.c_str(), 0666), 0);
        ASSERT_EQ(::chown(node.c_str(), c.nodeOwner->uid, c.nodeOwner->gid), 0);
        ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
        std::unique_ptr<FifoReader> reader;
        if (!c.device)
            reader = std::make_unique<FifoReader>(node);

        const auto save = [&] { return SaveList(node.string()); };
        EXPECT_EQ(c.saver ? c.saver->Run(save) : save(), c.taken ? Saved : NotCreated);
        if (reader) {
            EXPECT_EQ(reader->ReadToEnd(), c.taken ? List : "");
        }
        EXPECT_EQ(FolderEntries(place), std::vector<std::string>{"list.txt.TXT"});
    }
}

// A reader that goes away is a failed save, not the end of the saving
// process (SIGPIPE would end this test).
TEST_F(ReplacedFileTest, AFifoWhoseReaderLeavesIsAFailedWrite)
{
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    std::string error;
    const auto file = ReplacedFile::Create(fifo.string(), error);
    reader.Close();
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
    const std::string paths[] = {"folder", "to-folder", "loop", "folder/", "missing/list", "loop/list", "to-folder/"};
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
