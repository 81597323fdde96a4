#pragma once

#include "Descriptor.h"

#include <string>
#include <sys/stat.h>

// Where a file saved under a given name lands, with every symbolic link at
// the end of the name followed the way the kernel follows it when
// fs.protected_symlinks is on, whatever that switch says here: a link in a
// sticky folder that anyone may write (such as /tmp) is followed only when it
// belongs to this user or to the folder's owner. Anyone can plant a link
// there, and following a stranger's link would let them choose which of our
// files a save replaces. Links in the folders leading up to the name are
// followed as the kernel follows them.
struct SaveTarget {
    Descriptor folder;  // an O_PATH descriptor of the folder that holds `name`
    std::string name;   // the name inside `folder`
    Descriptor node;    // an O_PATH descriptor of what `name` is, none when nothing
    struct stat status; // of `node`, when there is one
};

// 0 with `target` filled in, or the errno that stopped the search: EACCES for
// a link that must not be followed, ELOOP for too many links.
int FindSaveTarget(const std::string& path, SaveTarget& target);
