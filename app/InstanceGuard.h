#pragma once

#include <string_view>

// The name under which the one running copy of the program is known.
inline constexpr std::string_view InstanceName = "VornVexmora";

// Claims `name` in the kernel's abstract Unix socket namespace, which belongs
// to the network namespace (one copy per machine, or per container with its
// own network). True when this process now holds the name: its sockets stay
// open, untouched, until the process ends, however it ends, and the kernel
// then frees the name. False when anything else holds it, whatever its kind,
// and on every other failure: the caller treats both as a running copy.
bool HoldInstanceName(std::string_view name);
