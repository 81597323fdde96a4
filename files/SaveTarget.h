#pragma once

#include "Descriptor.h"

#include <string>
#include <sys/stat.h>

// Where a file saved under a given name lands. The name is walked one
// component at a time, and every symbolic link met on the way, in the folders
// leading up to the name as at its end, is checked before it is followed. In
// a shared folder, one that anyone but this user and root may write (a group
// or others write bit) or that belongs to someone else, a link is followed
// only when it belongs to this user, or to root in a folder of root's (such
// as /tmp). Anyone who may write there can plant a link, and following a
// stranger's link would let them choose which of our files, or which of our
// folders, a save writes into. This is stricter than the kernel's
// fs.protected_symlinks, which trusts any folder that is not sticky and
// everyone's folder owner.
//
// The same folders keep a stranger's FIFO, socket or device from taking the
// save in place: such a node is refused there unless it belongs to this user
// (or to root in root's folder), as fs.protected_fifos refuses a stranger's
// FIFO in /tmp.
struct SaveTarget {
    enum class Kind {
        NewFile,     // nothing has the name: a file is created
        RegularFile, // a regular file has it: it is replaced whole
        InPlace,     // a device, FIFO, socket or terminal: written as it stands
    };

    Kind kind = Kind::NewFile;
    Descriptor folder;  // an O_PATH descriptor of the folder that holds `name`
    std::string name;   // the name inside `folder`
    Descriptor node;    // an O_PATH descriptor of what `name` is, unless NewFile
    struct stat status; // of `node`, unless NewFile
};

// 0 with `target` filled in, or the errno that stopped the search: EACCES for
// a link or a node that must not be used, ELOOP for too many links, EISDIR
// for a name that is a folder.
int FindSaveTarget(const std::string& path, SaveTarget& target);
