#pragma once

// What the helper checks of the descriptors it was started with, before any
// privileged step.

// The exit status of a helper started without its channel. It sends nothing,
// having no one to tell, and sets nothing up: a packet socket opened with
// descriptor 3 free would take its place, and the helper would hand its
// messages to the socket.
inline constexpr int NoChannelStatus = 2;

// True when `fd` is a Unix SOCK_SEQPACKET socket, as the channel is.
bool IsChannel(int fd);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no descriptor the helper opens later is taken for a standard one, where a
// library's message would land in it. 0, or the errno of the open.
int OpenMissingStandardDescriptors();
