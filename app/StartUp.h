#pragma once

// The program: gives up every capability (DropWindowCapabilities), claims
// the single-instance name, then either warns of the running copy or shows
// the main window and handles events until it closes. Returns the exit code:
// 1 when a capability could not be given up, 0 in every other case. `main`
// only calls this, so that a test driver can run the very same start-up in
// its own process.
int RunVexmora(int argc, char** argv);
