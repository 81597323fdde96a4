// The per-user single-instance guard: a name the kernel holds for the
// process, in the user's private runtime folder or as an abstract socket,
// that no stranger can take away or fake.
#include "HoldingChild.h"
#include "InstanceGuard.h"
#include "Squatter.h"
#include "TemporaryFolder.h"
#include "TestUsers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string UniqueName(const std::string& what)
{
    return "VornVexmoraTest." + what + "." + std::to_string(getpid());
}

// Whether this network namespace has a Unix socket of the abstract `name`.
bool AbstractNameListed(const std::string& name)
{
    std::ifstream sockets("/proc/self/net/unix");
    const std::string ending = " @" + name;
    for (std::string line; std::getline(sockets, line);) {
        if (line.ends_with(ending))
            return true;
    }
    return false;
}

std::string ForThisUser(const std::string& name)
{
    return name + "." + std::to_string(getuid());
}

// Each test says whether the guard finds a runtime folder; `runtime` is a
// fitting one (this user's, mode 0700) for it to use.
class InstanceGuard : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* before = std::getenv("XDG_RUNTIME_DIR"))
            saved = before;
        unsetenv("XDG_RUNTIME_DIR");
    }

    void TearDown() override
    {
        if (saved)
            setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    static void UseRuntimeFolder(const fs::path& folder) { setenv("XDG_RUNTIME_DIR", folder.c_str(), 1); }

    TemporaryFolder runtime{"vexmora-runtime"};
    std::optional<std::string> saved;
};

TEST_F(InstanceGuard, TheFirstClaimHoldsTheNameAndLaterOnesAreRefused)
{
    for (const bool withRuntimeFolder : {false, true}) {
        SCOPED_TRACE(withRuntimeFolder ? "runtime folder" : "abstract name");
        const std::string name = UniqueName(withRuntimeFolder ? "folder" : "abstract");
        if (withRuntimeFolder)
            UseRuntimeFolder(runtime);
        EXPECT_TRUE(HoldInstanceName(name));
        EXPECT_FALSE(HoldInstanceName(name));
        EXPECT_FALSE(HoldInstanceName(name));
        EXPECT_EQ(fs::exists(runtime / (name + ".lock")), withRuntimeFolder);
        EXPECT_EQ(AbstractNameListed(ForThisUser(name)), !withRuntimeFolder);
    }
}

// A runtime folder that others could reach into, or that is not plainly the
// user's own, is not used: the claim falls back to the abstract name.
TEST_F(InstanceGuard, ARuntimeFolderThatIsNotPrivateIsNotUsed)
{
    fs::create_directory(runtime / "open");
    fs::permissions(runtime / "open", fs::perms(0755));
    fs::create_directory(runtime / "private");
    fs::permissions(runtime / "private", fs::perms(0700));
    fs::create_directory_symlink(runtime / "private", runtime / "link");
    fs::create_directory(runtime / "lock-linked");
    fs::permissions(runtime / "lock-linked", fs::perms(0700));
    const struct {
        const char* what;
        std::string folder;
        bool lockIsLink;
    } cases[] = {
        {"open to others", (runtime / "open").string(), false},
        {"a link to a private folder", (runtime / "link").string(), false},
        {"relative", "private", false},
        {"missing", (runtime / "missing").string(), false},
        {"the lock is a link", (runtime / "lock-linked").string(), true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("unfit" + std::to_string(++number));
        if (c.lockIsLink)
            fs::create_symlink(runtime / "elsewhere", fs::path(c.folder) / (name + ".lock"));
        UseRuntimeFolder(c.folder);
        EXPECT_TRUE(HoldInstanceName(name));
        EXPECT_TRUE(AbstractNameListed(ForThisUser(name)));
    }
    EXPECT_FALSE(fs::exists(runtime / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(runtime / "private"));
    EXPECT_TRUE(fs::is_empty(runtime / "open"));
}

TEST_F(InstanceGuard, ARuntimeFolderOfAnotherUserIsNotUsed)
{
    REQUIRE_ROOT("to create users");
    const TestUser other("other");
    fs::create_directory(runtime / "theirs");
    fs::permissions(runtime / "theirs", fs::perms(0700));
    ASSERT_EQ(chown((runtime / "theirs").c_str(), other.uid, other.gid), 0);
    UseRuntimeFolder(runtime / "theirs");
    const std::string name = UniqueName("theirs");
    EXPECT_TRUE(HoldInstanceName(name));
    EXPECT_TRUE(fs::is_empty(runtime / "theirs"));
    EXPECT_TRUE(AbstractNameListed(ForThisUser(name)));
}

// Without a runtime folder anyone may bind the abstract name first; only a
// copy of this user's, which listens, keeps this start out.
TEST_F(InstanceGuard, OnlyAListenerOfThisUserRefusesAStart)
{
    const struct {
        const char* what;
        int type;
        bool listens;
        bool refused;
        bool claimedWhileHeld; // so that a claim afterwards is refused
    } cases[] = {
        {"a listener of this user", SOCK_STREAM, true, true, false},
        // Proves nothing of its owner: this start goes on, unguarded.
        {"a stream socket that does not listen", SOCK_STREAM, false, false, false},
        // Holds the name only among datagram sockets.
        {"a datagram socket", SOCK_DGRAM, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName(std::to_string(c.type) + (c.listens ? "listening" : "bound"));
        {
            const Squatter squatter({ForThisUser(name)}, c.type, c.listens);
            ASSERT_TRUE(squatter.holding);
            EXPECT_EQ(HoldInstanceName(name), !c.refused);
        }
        // Nothing of a refused claim stays behind.
        EXPECT_EQ(HoldInstanceName(name), !c.claimedWhileHeld);
    }
}

// The attack of old: anyone else binding the name, this user's included,
// blocked every start. A stranger's listener no longer counts.
TEST_F(InstanceGuard, AStrangerHoldingTheNameBlocksNoOne)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const std::string name = UniqueName("stranger");
    const Squatter squatter({name, ForThisUser(name)}, SOCK_STREAM, true, &mallory);
    ASSERT_TRUE(squatter.holding);
    EXPECT_TRUE(HoldInstanceName(name));
    UseRuntimeFolder(runtime);
    EXPECT_TRUE(HoldInstanceName(name));
    EXPECT_FALSE(HoldInstanceName(name));
}

// Someone who connects to an abstract name until its listener's backlog is
// full and keeps the connections open, until the object goes.
class BacklogFiller {
public:
    BacklogFiller(const std::string& name, const TestUser& user) : child([&] { return Fill(name, user); })
    {
        full = child.succeeded;
    }

    // Whether a connect was refused for want of room; a listener that
    // accepts may never let it come to that.
    bool full = false;

private:
    static constexpr int Tries = 6000; // beyond the largest backlog, SOMAXCONN's 4096

    static bool Fill(const std::string& name, const TestUser& user)
    {
        const rlimit enough{Tries + 64, Tries + 64};
        if (::setrlimit(RLIMIT_NOFILE, &enough) != 0 || !user.Become())
            return false;
        const AbstractAddress address(name);
        for (int tries = 0; tries < Tries; ++tries) {
            const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(connection, address.Get(), address.length) != 0)
                return errno == EAGAIN;
        }
        return false;
    }

    HoldingChild child;
};

// A stranger can fill the backlog of whatever listens under the name, so
// that every connect to it is refused. That tells nothing of whose it is: a
// copy of this user's still refuses the start, the guard's own holder (which
// accepts) as well as one that never accepts, and a stranger's listener
// still refuses none.
TEST_F(InstanceGuard, AFullBacklogHidesNoHolder)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const TestUser other("other");
    const struct {
        const char* what;
        bool guardHolder;
        const TestUser* listener; // the Squatter's user, none for this one
        bool refused;
    } cases[] = {
        {"the guard's own holder", true, nullptr, true},
        {"a listener of this user that never accepts", false, nullptr, true},
        {"a stranger's listener that never accepts", false, &other, false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("backlog" + std::to_string(++number));
        std::optional<Squatter> listener;
        if (c.guardHolder) {
            ASSERT_TRUE(HoldInstanceName(name));
        } else {
            listener.emplace(std::vector<std::string>{ForThisUser(name)}, SOCK_STREAM, true, c.listener);
            ASSERT_TRUE(listener->holding);
        }
        const BacklogFiller filler(ForThisUser(name), mallory);
        if (!c.guardHolder) {
            ASSERT_TRUE(filler.full);
        }
        EXPECT_EQ(HoldInstanceName(name), !c.refused);
    }
}

TEST_F(InstanceGuard, NamesThatCannotBeHeldAreRefused)
{
    for (const bool withRuntimeFolder : {false, true}) {
        SCOPED_TRACE(withRuntimeFolder ? "runtime folder" : "abstract name");
        if (withRuntimeFolder)
            UseRuntimeFolder(runtime);
        EXPECT_FALSE(HoldInstanceName(""));
        EXPECT_FALSE(HoldInstanceName(std::string(sizeof(sockaddr_un::sun_path), 'x')));
        EXPECT_FALSE(HoldInstanceName("Vorn/Vexmora"));
    }
}

} // namespace
