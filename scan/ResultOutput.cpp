#include "ResultOutput.h"

#include "WriteAll.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

std::string Described(const std::string& name, int errorNumber)
{
    return name + ": " + std::strerror(errorNumber);
}

} // namespace

bool StandardOutput::Write(std::string_view bytes)
{
    if (!error.empty())
        return false;
    const int failure = terminal ? WriteAll(STDOUT_FILENO, terminal->Shown(bytes)) : WriteAll(STDOUT_FILENO, bytes);
    if (failure) {
        readerGone = failure == EPIPE;
        error = Described("standard output", failure);
        return false;
    }
    return true;
}

bool StandardOutput::Finish()
{
    return error.empty();
}

std::unique_ptr<FileOutput> FileOutput::Create(const std::string& path, std::string& error)
{
    auto file = ReplacedFile::Create(path, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<FileOutput>(new FileOutput(std::move(file)));
}

bool FileOutput::Write(std::string_view bytes)
{
    return Checked(file->Write(bytes));
}

bool FileOutput::Finish()
{
    return Checked(file->Finish());
}

bool FileOutput::Checked(bool succeeded)
{
    if (!succeeded && error.empty())
        error = file->Error();
    return succeeded;
}
