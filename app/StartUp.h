#pragma once

// The program: gives up every capability (DropWindowCapabilities), reads its
// options (WindowOptions.h), claims the single-instance name, then either
// warns of the running copy or shows the main window and handles events until
// it closes. Returns 1 when a capability could not be given up, 2 on wrong
// usage (the reason printed, no window opened), and 0 in every other case,
// --help and --version among them. `main` only calls this, so that a test
// driver can run the very same start-up in its own process.
int RunVexmora(int argc, char** argv);
