#pragma once

// Gives up every capability the window's process holds, before Qt loads a
// single plugin: no code loaded into a program that links Qt may hold one.
// The effective, permitted, inheritable and ambient sets are emptied. When
// the process may (CAP_SETPCAP, as root has), the bounding set is narrowed
// to CAP_NET_RAW, because root regains the whole bounding set on every exec:
// the capture helper, started afresh, so still gets the one right it needs
// as root, and nothing the window starts gets more. Started by anyone else,
// the helper gets its right from its file, which the bounding set does not
// limit unless narrowed, and CAP_NET_RAW is kept there too.
//
// False, with the reason written to standard error, when a set could not be
// emptied; the window must then not start.
bool DropWindowCapabilities();
