#pragma once

#include "ReplacedFile.h"
#include "TerminalText.h"

#include <memory>
#include <string>
#include <string_view>

// Where the scanner's text goes as it is found. Write hands over bytes that
// must reach their destination whole and in order; Finish makes everything
// written final. After a false return, Error() says what went wrong, naming
// the destination, and the output takes nothing more.
class ResultOutput {
public:
    virtual ~ResultOutput() = default;
    virtual bool Write(std::string_view bytes) = 0;
    virtual bool Finish() = 0;
    const std::string& Error() const { return error; }
    // The reader closed its end of the pipe: how a filter's output normally
    // ends (`vexmora-scan - | head`), reported by no message.
    bool ReaderGone() const { return readerGone; }

protected:
    std::string error;
    bool readerGone = false;
};

// Standard output, written straight to the descriptor with no buffer in
// between, so that a reader at the other end of a pipe sees each line as soon
// as it is written. A reader that has gone away (EPIPE, which needs SIGPIPE
// ignored) ends the output: ReaderGone.
//
// With a TerminalText, each line is written as a terminal may safely show it
// rather than as raw bytes; Write must then be handed one line at a time.
class StandardOutput final : public ResultOutput {
public:
    explicit StandardOutput(std::unique_ptr<TerminalText> terminalText = nullptr) : terminal(std::move(terminalText)) {}
    bool Write(std::string_view bytes) override;
    bool Finish() override;

private:
    std::unique_ptr<TerminalText> terminal;
};

// A file that is replaced only when everything has been written (see
// ReplacedFile): an existing file of that name stays as it was on failure.
class FileOutput final : public ResultOutput {
public:
    // Creates the temporary file at once, so that a path that cannot be
    // written is known before any work is done; none, and `error` set, if not.
    static std::unique_ptr<FileOutput> Create(const std::string& path, std::string& error);

    bool Write(std::string_view bytes) override;
    bool Finish() override;

    // Where the temporary file lies until Finish (see ReplacedFile).
    int TemporaryFolder() const { return file->Folder(); }
    const std::string& TemporaryName() const { return file->TemporaryName(); }

private:
    explicit FileOutput(std::unique_ptr<ReplacedFile> replacedFile) : file(std::move(replacedFile)) {}
    bool Checked(bool succeeded);

    std::unique_ptr<ReplacedFile> file;
};
