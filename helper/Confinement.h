#pragma once

// Gives up, for the rest of the process's life, every capability (effective,
// permitted, inheritable and ambient) and the means to gain any back through
// exec (no_new_privs). The bounding set stays as it is: shrinking it needs
// CAP_SETPCAP, which the helper never holds, and with no_new_privs and no
// permitted capabilities it grants nothing. 0, or the errno of the call that
// failed.
int GiveUpRights();

// Confines the process, for the rest of its life, to what the relay loop
// needs once its descriptors are open: memory that is never executable,
// waiting on descriptors it holds, sending on `channel` alone, reading the
// socket's pending error, the clock, closing and ending. Any other system
// call, or one made through a foreign architecture's calling convention,
// kills the whole process with SIGSYS: it cannot open a file, create a
// socket, fork, exec, or send a packet through its packet socket. Resource
// limits back that up: no descriptor numbered beyond what a poll of the
// channel and the socket needs, no byte written to a file, no process.
//
// Called after GiveUpRights (the allow-list needs no_new_privs). 0, or the
// errno of the step that failed.
int Confine(int channel);
