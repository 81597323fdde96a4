#pragma once

// The program installed the way an administrator installs it, for tests that
// capture as an ordinary user: `cmake --install` into a fresh prefix,
// grant-capture.sh granting the capture helper there to a fresh group, and a
// test user who is a member of that group. Whatever was made is undone, also
// when a step fails.
//
// The including test defines VEXMORA_CMAKE, VEXMORA_BUILD_DIR,
// VEXMORA_SOURCE_DIR and VEXMORA_LAUNCHER (the test launcher's build).

#include "ChildProcess.h"
#include "TemporaryFolder.h"
#include "TestUsers.h"

#include <filesystem>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class GrantedInstallation {
public:
    // `folder` names the prefix under the temporary folder, `group` the group
    // to grant to, `memberRole` the member (see TestUser).
    GrantedInstallation(const std::string& folder, const std::string& group, const std::string& memberRole)
        : groupRemoval{group}, prefix(folder, std::filesystem::perms(0755))
    {
        InstallAgain();
        // The window finds the helper from its own file's location
        // (/proc/self/exe, which a symbolic link would not change), so only a
        // copy in bin/ starts the installed helper, as the installed window does.
        std::filesystem::copy_file(VEXMORA_LAUNCHER, Launcher());
        MustRun("/bin/bash", {std::string(VEXMORA_SOURCE_DIR) + "/scripts/grant-capture.sh", Prefix().string(), group});
        member = std::make_unique<TestUser>(memberRole, group);
    }
    GrantedInstallation(const GrantedInstallation&) = delete;
    GrantedInstallation& operator=(const GrantedInstallation&) = delete;

    // Installs the build over the prefix, as it was installed at first.
    void InstallAgain() const { MustRun(VEXMORA_CMAKE, {"--install", VEXMORA_BUILD_DIR, "--prefix", Prefix().string()}); }

    const std::filesystem::path& Prefix() const { return prefix; }
    std::filesystem::path Launcher() const { return Prefix() / "bin" / "vexmora.test-launcher"; }
    std::filesystem::path Helper() const { return Prefix() / "libexec" / "vexmora" / "vexmora-capture"; }

    // The command that starts the installed launcher as `user`, with the
    // user's groups (so a member may run the helper).
    std::vector<std::string> LauncherAs(const TestUser& user) const
    {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                "--init-groups", "--", Launcher().string()};
    }

    // The bare environment the launcher gets as `user`: offscreen, and the
    // user's own runtime folder.
    static std::vector<std::string> LauncherEnvironment(const TestUser& user)
    {
        return {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin", "HOME=/nonexistent", user.RuntimeVariable()};
    }

private:
    // Removes the group that grant-capture.sh makes, whether or not it got so far.
    struct GroupRemoval {
        std::string name;
        ~GroupRemoval() { RunProgram("/usr/sbin/groupdel", {name}); }
    };

    static void MustRun(const std::string& program, const std::vector<std::string>& arguments)
    {
        const ProgramRun run = RunProgram(program, arguments);
        if (run.exitStatus != 0)
            throw std::runtime_error(program + " failed (" + std::to_string(run.exitStatus) + "): " + run.output +
                                     run.errors);
    }

    // Destroyed in reverse: the member, the prefix, the group.
    GroupRemoval groupRemoval;
    // Every user can traverse it, unlike a folder under root's 0700 home.
    TemporaryFolder prefix;

public:
    std::unique_ptr<TestUser> member;
};

// One installation for all the tests of a suite, since installing and
// granting take a while: made in SetUpTestSuite where the tests can have a
// private network (elsewhere they skip), undone in TearDownTestSuite. A step
// that fails leaves it empty with the reason, for each test's SetUp to report:
//   ASSERT_TRUE(installation) << installation.Failure();
template <typename Installed = GrantedInstallation>
class SuiteInstallation {
public:
    template <typename... Arguments>
    void Make(Arguments&&... arguments)
    {
        if (!WhyNoPrivateNetwork().empty())
            return;
        try {
            installed = std::make_unique<Installed>(std::forward<Arguments>(arguments)...);
        } catch (const std::exception& error) {
            whyNot = error.what();
        }
    }

    void Undo() { installed.reset(); }

    explicit operator bool() const { return installed != nullptr; }
    Installed* operator->() const { return installed.get(); }
    Installed& operator*() const { return *installed; }

    std::string Failure() const { return "installing and granting failed: " + whyNot; }

private:
    std::unique_ptr<Installed> installed;
    std::string whyNot;
};
