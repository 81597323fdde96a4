#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A program run by a test, its standard input and output connected to the
// test through pipes and its standard error collected in a file, so that the
// test can feed it, read from it while it runs, or close either end early.
class ChildProcess {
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

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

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

    void Signal(int number) const
    {
        if (pid > 0)
            ::kill(pid, number);
    }
    pid_t Pid() const { return pid; }
    void CloseOutput() { CloseEnd(outputEnd); }

    // The exit status, or -1 when the child did not exit normally.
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
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    static void CloseEnd(int& descriptor)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

    pid_t pid = -1;
    int endingSignal = 0;
    int inputEnd = -1;
    int outputEnd = -1;
    int exitStatus = -1;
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
