#pragma once

#include <memory>
#include <string>
#include <string_view>

// A file that is replaced only when everything has been written: the bytes go
// to a temporary file in the same folder, which takes the file's name once it
// is complete and on disk. On any failure the temporary file is removed and
// an existing file of that name stays as it was. A name that is a symbolic
// link replaces the file it points to, as writing in place would.
class ReplacedFile {
public:
    // The temporary file is created at once, so that a path that cannot be
    // written is known before any work is done; none, and `error` set, if not.
    static std::unique_ptr<ReplacedFile> Create(const std::string& path, std::string& error);
    ~ReplacedFile();

    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // After a false return, Error() names the file and the cause, and the
    // file takes nothing more.
    bool Write(std::string_view bytes);
    bool Finish();
    const std::string& Error() const { return error; }

private:
    ReplacedFile(std::string path, std::string temporary, int openDescriptor);
    bool Fail(int errorNumber);
    void Discard();

    std::string finalPath;
    std::string temporaryPath;
    int descriptor;
    std::string error;
};
