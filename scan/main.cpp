#include "CaptureFileScanner.h"
#include "CommandLine.h"
#include "MemoryResultList.h"
#include "ResultOutput.h"
#include "ThoroughCaptureScanner.h"

#include <csignal>
#include <iostream>
#include <memory>

namespace {

constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_USAGE = 2;

const char* const PROGRAM = "vexmora-scan";

void Complain(const std::string& message)
{
    std::cerr << PROGRAM << ": " << message << '\n';
}

std::unique_ptr<ResultOutput> OpenOutput(const ScanRequest& request, std::string& error)
{
    if (!request.outputPath)
        return std::make_unique<StandardOutput>();
    return FileOutput::Create(*request.outputPath, error);
}

// Every file is read even after one fails; only a failed output stops early,
// since nothing more could be delivered.
int Scan(const ScanRequest& request)
{
    std::string error;
    const auto output = OpenOutput(request, error);
    if (!output) {
        Complain(error);
        return EXIT_DAMAGED;
    }
    MemoryResultList results;
    const auto scanner = request.thorough.enabled
        ? std::make_unique<ThoroughCaptureScanner>(results, *output, request.thorough)
        : std::make_unique<CaptureFileScanner>(results, *output);
    int exitStatus = EXIT_SUCCESS;
    for (const auto& file : request.files) {
        const FileScanResult result = scanner->ScanFile(file);
        if (result.status == FileScanResult::Status::Complete)
            continue;
        Complain(result.message);
        exitStatus = EXIT_DAMAGED;
        if (result.status == FileScanResult::Status::OutputFailed)
            return exitStatus;
    }
    if (!scanner->Finish() || !output->Finish()) {
        Complain(output->Error());
        return EXIT_DAMAGED;
    }
    return exitStatus;
}

} // namespace

int main(int argc, char* argv[])
{
    // A reader that closes the pipe early is reported as a write error.
    std::signal(SIGPIPE, SIG_IGN);

    const auto parsed = ParseCommandLine({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        Complain(*problem);
        std::cerr << "Try '" << PROGRAM << " --help' for more information.\n";
        return EXIT_USAGE;
    }
    const auto& request = std::get<ScanRequest>(parsed);
    switch (request.action) {
    case ScanRequest::Action::ShowHelp:
        std::cout << UsageText(PROGRAM);
        return EXIT_SUCCESS;
    case ScanRequest::Action::ShowVersion:
        std::cout << PROGRAM << ' ' << VEXMORA_VERSION << '\n';
        return EXIT_SUCCESS;
    case ScanRequest::Action::Scan:
        break;
    }
    return Scan(request);
}
