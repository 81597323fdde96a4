#pragma once

// The program: gives up every capability (DropWindowCapabilities), reads its
// options (WindowOptions.h: --help and --version print and return 0, wrong
// usage prints the reason and returns 2, and neither opens a window), claims
// the single-instance name, then either warns of the running copy or shows
// the main window and handles events until it closes. Returns 1 when a
// capability could not be given up, 0 in every other case. `main` only calls
// this, so that a test driver can run the very same start-up in its own
// process.
int RunVexmora(int argc, char** argv);
