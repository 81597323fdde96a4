#pragma once

#include <optional>
#include <string_view>

#include <sys/types.h>

// The user that owns the Unix stream socket listening under the abstract
// name `name` (without its leading NUL) in this network namespace, as the
// kernel's socket diagnostics report it (UNIX_DIAG_UID): the user who made
// the socket. Unlike a connect, it does not need room in the listener's
// backlog, which anyone may fill. None when nothing listens under the name
// or the kernel cannot tell.
std::optional<uid_t> AbstractListenerOwner(std::string_view name);
