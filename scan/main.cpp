#include "CaptureFileScanner.h"
#include "CommandLine.h"
#include "MemoryResultList.h"
#include "ResultOutput.h"
#include "StopSignals.h"
#include "TerminalText.h"
#include "ThoroughCaptureScanner.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int ExitDamaged = 1;
constexpr int ExitUsage = 2;
// Not an exit status of its own: main ends as a filter whose reader left.
constexpr int ExitReaderGone = -1;

const char* const ProgramName = "vexmora-scan";

// Says on standard error what went wrong. The file names in a message are
// whoever named the file's choice (a capture in a shared folder, a name that
// a glob picked up), so on a terminal their control bytes show escaped, as
// the addresses' do; a pipe or a file gets the names as they are.
class Complaints {
public:
    Complaints()
        : terminal(::isatty(STDERR_FILENO) ? TerminalText::ForEnvironment(TerminalText::Source::Locale) : nullptr)
    {
    }

    void operator()(const std::string& message) const
    {
        std::cerr << ProgramName << ": " << (terminal ? terminal->Shown(message) : message) << '\n';
    }

private:
    std::unique_ptr<TerminalText> terminal;
};

std::unique_ptr<ResultOutput> OpenOutput(const ScanRequest& request, StopSignals& stop, std::string& error)
{
    if (!request.outputPath) {
        // Playlists and JSON hold no raw control bytes and are read as UTF-8
        // or ASCII already; only the text format needs showing safely.
        const bool terminal = !request.raw && request.format == ListingFormat::Text && ::isatty(STDOUT_FILENO);
        return std::make_unique<StandardOutput>(terminal ? TerminalText::ForEnvironment() : nullptr);
    }
    const StopSignalsHeld held;
    auto file = FileOutput::Create(*request.outputPath, error);
    if (file)
        stop.RemoveOnSecondSignal(file->TemporaryFolder(), file->TemporaryName());
    return file;
}

// A stop signal ends the program as the signal would have, in the shell's
// words: 128 and its number.
int ExitStatus(const StopSignals& stop, int otherwise)
{
    return stop.Received() ? 128 + stop.Received() : otherwise;
}

// A failed output ends the scan; a reader that left is no failure to report.
int OutputFailed(const ResultOutput& output, const StopSignals& stop, const Complaints& complain)
{
    if (output.ReaderGone())
        return ExitReaderGone;
    complain(output.Error());
    return ExitStatus(stop, ExitDamaged);
}

// Ends the process as other filters end when their reader leaves: by SIGPIPE,
// which the shell reports as 141.
[[noreturn]] void EndAsAFilterWhoseReaderLeft()
{
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);
}

void ComplainFull(const ScanRequest& request, const Complaints& complain)
{
    complain(request.thorough.enabled
                 ? "the list of addresses is full (its quarter of --max-memory, " +
                       std::to_string(ResultListBytes(request.thorough)) +
                       " bytes); the addresses found after that are not listed"
                 : "the list of addresses is full (" + std::to_string(MemoryResultList::DefaultMemoryBound >> 20) +
                       " MiB); the addresses found after that are not listed");
}

// Every file is read even after one fails; only a failed output stops early,
// since nothing more could be delivered. A stop signal ends the reading, and
// what was found until then is still delivered whole. A full list ends the
// reading too, and what it holds is delivered.
int Scan(const ScanRequest& request, const Complaints& complain)
{
    StopSignals stop;
    std::string error;
    const auto output = OpenOutput(request, stop, error);
    if (!output) {
        complain(error);
        return ExitStatus(stop, ExitDamaged);
    }
    const auto listing = ListingFor(request.format);
    if (!output->Write(listing->Start()))
        return OutputFailed(*output, stop, complain);
    MemoryResultList results(request.thorough.enabled ? ResultListBytes(request.thorough)
                                                      : MemoryResultList::DefaultMemoryBound);
    const auto scanner = request.thorough.enabled
        ? std::make_unique<ThoroughCaptureScanner>(results, *output, *listing, request.thorough)
        : std::make_unique<CaptureFileScanner>(results, *output, *listing);
    scanner->WatchReads([&stop](int descriptor) { stop.Reading(descriptor); });
    int exitStatus = EXIT_SUCCESS;
    for (const auto& file : request.files) {
        if (stop.Received() || results.Full())
            break;
        const FileScanResult result = scanner->ScanFile(file);
        // A reading cut short by a signal is no damage of the file.
        if (result.status == FileScanResult::Status::Complete || stop.Received())
            continue;
        if (result.status == FileScanResult::Status::OutputFailed)
            return OutputFailed(*output, stop, complain);
        complain(result.message);
        exitStatus = ExitDamaged;
    }
    // What the thorough scan still holds is searched and written before the
    // output is made final, also after a stop signal.
    const bool finished = scanner->Finish() && output->Finish();
    stop.Forget();
    if (!finished)
        return OutputFailed(*output, stop, complain);
    if (results.Full()) {
        ComplainFull(request, complain);
        exitStatus = ExitDamaged;
    }
    return ExitStatus(stop, exitStatus);
}

} // namespace

int main(int argc, char* argv[])
{
    // A reader that closes the pipe early shows as EPIPE on the write, so
    // that an output file's ending and the scan's own are in our hands.
    std::signal(SIGPIPE, SIG_IGN);
    const Complaints complain;

    const auto parsed = ParseCommandLine({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        complain(*problem);
        std::cerr << "Try '" << ProgramName << " --help' for more information.\n";
        return ExitUsage;
    }
    const auto& request = std::get<ScanRequest>(parsed);
    switch (request.action) {
    case ScanRequest::Action::ShowHelp:
        std::cout << UsageText(ProgramName);
        return EXIT_SUCCESS;
    case ScanRequest::Action::ShowVersion:
        std::cout << ProgramName << ' ' << VEXMORA_VERSION << '\n';
        return EXIT_SUCCESS;
    case ScanRequest::Action::Scan:
        break;
    }
    const int status = Scan(request, complain);
    if (status == ExitReaderGone)
        EndAsAFilterWhoseReaderLeft();
    return status;
}
