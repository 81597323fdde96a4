#pragma once

#include "Descriptor.h"
#include "SaveTarget.h"

#include <memory>
#include <string>
#include <string_view>

// A file that is replaced only when everything has been written: the bytes go
// to a temporary file in the same folder, which takes the file's name once it
// is complete and on disk. On any failure the temporary file is removed and
// an existing file of that name stays as it was. A replaced file of the
// saver's own keeps its permission bits, but never setuid, setgid or sticky:
// the new contents are not what those bits were granted to. Anyone else's
// file, like a new one, gives way to a file of the mode a new file gets.
//
// A name that is a symbolic link, or that leads through one, replaces the
// file it points to, as writing in place would, but only where the kernel's
// protected_symlinks rule lets every link on the way be followed (see
// SaveTarget.h); otherwise nothing is written anywhere. A name that is not a
// regular file (a device such as /dev/null, a FIFO, a terminal) is written in
// place, without truncation, as any program writing to it would: replacing it
// with a regular file would destroy it. A FIFO that nobody reads is a failed
// save, not a wait without end.
class ReplacedFile {
public:
    // The temporary file is created (or the device opened) at once, so that a
    // path that cannot be written is known before any work is done; none, and
    // `error` set, if not.
    static std::unique_ptr<ReplacedFile> Create(const std::string& path, std::string& error);
    ~ReplacedFile();

    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // After a false return, Error() names the file and the cause, and the
    // file takes nothing more.
    bool Write(std::string_view bytes);
    bool Finish();
    const std::string& Error() const { return error; }

    // Where the temporary file lies until Finish, for a signal handler that
    // must remove it with no more than unlinkat(Folder(), TemporaryName(), 0);
    // an empty name while there is none.
    int Folder() const { return folder.Get(); }
    const std::string& TemporaryName() const { return temporaryName; }

private:
    ReplacedFile(std::string path, SaveTarget target, std::string temporary, Descriptor output);
    bool Fail(int errorNumber);
    void Discard();

    std::string shownPath;
    Descriptor folder;
    std::string finalName;     // empty when writing in place
    std::string temporaryName; // empty when writing in place or once renamed
    Descriptor descriptor;
    Descriptor replaced; // the file found under the name when the save began, if any
    std::string error;
};
