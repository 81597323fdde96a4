#pragma once

#include <string_view>

// The name under which the one running copy of the program is known.
inline constexpr std::string_view InstanceName = "VornVexmora";

// Claims `name` for the user running this process (the real user id), so that
// each user runs one copy and no user, malicious or merely running a copy of
// their own, can keep another's from starting. True when this process now
// holds the claim, which lasts until the process ends, however it ends; false
// when a copy of the same user holds it, and on failures that leave no way to
// claim it: the caller treats both as a running copy.
//
// The claim is an exclusive flock on "<name>.lock" in $XDG_RUNTIME_DIR, used
// only when that is a folder of this user's with mode 0700, which no one else
// can reach into. Without such a folder it is the abstract Unix socket name
// "<name>.<uid>", of the network namespace (per machine, or per container
// with its own network); anyone can bind any abstract name, so a holder
// counts only when the kernel says (SO_PEERCRED, or its socket diagnostics
// when the holder's backlog is full) that it listens as this user. The
// holder accepts and closes every connection, from a thread of its own, so
// that no one can fill its backlog for long.
// A name squatted by anyone else leaves this start unguarded rather than
// refused: without the runtime folder, the guard is weaker.
bool HoldInstanceName(std::string_view name);
