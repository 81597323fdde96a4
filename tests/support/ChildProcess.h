#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <span>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// A child that the test started and must reap: its pid until it has been
// waited for, then how it ended.
class StartedChild {
public:
    pid_t Pid() const { return pid; }

    void Signal(int number) const
    {
        if (pid > 0)
            ::kill(pid, number);
    }

    // The exit status, or -1 when the child did not exit normally or never
    // started.
    int Wait()
    {
        if (pid > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            endingSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            pid = -1;
        }
        return exitStatus;
    }

    // The signal that ended the child (Wait() is then -1), or 0.
    int EndingSignal()
    {
        Wait();
        return endingSignal;
    }

protected:
    StartedChild() = default;
    ~StartedChild() = default;
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    // The null-terminated array that exec takes, pointing into `words`.
    static std::vector<char*> ExecArray(const std::vector<std::string>& words)
    {
        std::vector<char*> array;
        for (const auto& word : words)
            array.push_back(const_cast<char*>(word.c_str()));
        array.push_back(nullptr);
        return array;
    }

    pid_t pid = -1;

private:
    int endingSignal = 0;
    int exitStatus = -1;
};

// A program run by a test, its standard input and output connected to the
// test through pipes and its standard error collected in a file, so that the
// test can feed it, read from it while it runs, or close either end early.
class ChildProcess : public StartedChild {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    {
        // Writing to a child that has already ended must fail, not kill the test.
        std::signal(SIGPIPE, SIG_IGN);
        int input[2];
        int output[2];
        errors = std::tmpfile();
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || !errors)
            throw std::runtime_error("cannot set up the child's streams");
        pid = ::fork();
        if (pid == 0)
            RunChild(program, arguments, input[0], output[1]);
        ::close(input[0]);
        ::close(output[1]);
        inputEnd = input[1];
        outputEnd = output[0];
    }

    ~ChildProcess()
    {
        CloseInput();
        CloseOutput();
        Wait();
        std::fclose(errors);
    }

    // False when the child no longer reads.
    bool Write(std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(inputEnd, bytes.data(), bytes.size());
            if (written <= 0)
                return false;
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }

    // Reads until `count` bytes have come, the output ends, or `timeout` passes.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{outputEnd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char chunk[4096];
            const ssize_t got = ::read(outputEnd, chunk, sizeof chunk);
            if (got <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

    std::string ReadAll() { return Read(SIZE_MAX); }

    void CloseInput() { CloseEnd(inputEnd); }
    void CloseOutput() { CloseEnd(outputEnd); }

    std::string ErrorText()
    {
        std::string text;
        std::rewind(errors);
        char chunk[4096];
        while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, errors))
            text.append(chunk, got);
        return text;
    }

private:
    [[noreturn]] void RunChild(const std::string& program, const std::vector<std::string>& arguments,
                               int input, int output)
    {
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(::fileno(errors), STDERR_FILENO);
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ::execv(program.c_str(), ExecArray(words).data());
        ::_exit(127);
    }

    static void CloseEnd(int& descriptor)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

    int inputEnd = -1;
    int outputEnd = -1;
    std::FILE* errors = nullptr;
};

// The outcome of running a program to its end.
struct ProgramRun {
    int exitStatus;
    std::string output;
    std::string errors;
};

// Runs `program` with `input` as its whole standard input.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             std::span<const std::uint8_t> input = {})
{
    ChildProcess child(program, arguments);
    child.Write(input);
    child.CloseInput();
    std::string output = child.ReadAll();
    const int status = child.Wait();
    return {status, std::move(output), child.ErrorText()};
}

// A program left running beside the test (a server, a capture, the window):
// no input, its standard output and error appended to `log`, which the test
// reads as it runs. The first argument is looked up in PATH; `environment`,
// when given, replaces the test's own. Sent `stopSignal` and waited for when
// destroyed, so that nothing it started outlives the test.
class LoggedProcess : public StartedChild {
public:
    LoggedProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                  int stopSignal = SIGTERM, const std::vector<std::string>& environment = {})
        : signal(stopSignal)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const std::vector<char*> argv = ExecArray(arguments);
        const std::vector<char*> envp = ExecArray(environment);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~LoggedProcess() { Stop(); }

    // Sends the stop signal, then waits as Wait does.
    int Stop()
    {
        Signal(signal);
        return Wait();
    }

private:
    int signal;
};

// Runs a program to its end, its output appended to `log`; its exit status.
inline int RunToEnd(const std::vector<std::string>& arguments, const std::filesystem::path& log)
{
    LoggedProcess program(arguments, log);
    return program.Wait();
}
