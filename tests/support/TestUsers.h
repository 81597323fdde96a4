#pragma once

// Users that a test makes for itself (it must run as root), so that it can act
// as someone else on this machine: a stranger who plants links, or a second
// person starting the same program. They are removed when the test ends,
// with the runtime folder each gets.

#include "PrivateNetwork.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TestUser {
public:
    // `role` tells the users of one test apart; the process id keeps tests
    // that run side by side apart. `group`, when given, is a group the user
    // is a member of.
    explicit TestUser(const std::string& role, const std::string& group = "")
        : name("vx" + role + std::to_string(::getpid()))
    {
        const std::string groups = group.empty() ? "" : " -G " + group;
        // useradd refuses while another one holds the password file's lock.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (Shell("useradd -M -N -s /usr/sbin/nologin" + groups + " " + name) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const passwd* entry = ::getpwnam(name.c_str());
        if (!entry)
            throw std::runtime_error("cannot create the test user " + name);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        MakeRuntimeFolder();
    }

    // The folders go before the user, whose uid a later user may get.
    ~TestUser()
    {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeFolder, ignored);
        std::filesystem::remove_all(QtOwnRuntimeFolder(), ignored);
        for (int attempt = 0; attempt < 50 && Shell("userdel " + name) != 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    // Drops to this user in a child process made by fork; false on failure.
    bool Become() const { return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0; }

    // Runs `body` as this user in a forked child: its result, 126 when the
    // child could not become the user, -1 when it did not exit normally.
    int Run(const std::function<int()>& body) const
    {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(Become() ? body() : 126);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The arguments that start a program as this user, for a test that runs
    // programs by path: "/usr/bin/setpriv" followed by these and the program.
    std::vector<std::string> SetprivArguments() const
    {
        return {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups", "--"};
    }

    // "XDG_RUNTIME_DIR=" and this user's runtime folder, for the environment
    // of a program run as this user.
    std::string RuntimeVariable() const { return "XDG_RUNTIME_DIR=" + runtimeFolder.string(); }

    // Where Qt makes a runtime folder of its own for a program of this user's
    // that is started without XDG_RUNTIME_DIR.
    std::filesystem::path QtOwnRuntimeFolder() const { return std::filesystem::temp_directory_path() / ("runtime-" + name); }

    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    // Private to the user (mode 0700), as a desktop session makes it.
    std::filesystem::path runtimeFolder;

private:
    void MakeRuntimeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / ("vexmora-runtime-" + name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr || ::chown(pattern.c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot make a runtime folder for " + name);
        runtimeFolder = pattern;
    }

    static int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
};

// Skips a test that needs root for `purpose` ("to create users"), or fails
// it under CI (CI=true), where every test must run.
#define REQUIRE_ROOT(purpose)                                                          \
    if (::geteuid() != 0)                                                              \
    SKIP_OR_FAIL_UNDER_CI(std::string("needs root ") + (purpose))
