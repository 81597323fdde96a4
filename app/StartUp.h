#pragma once

// The program: claims the single-instance name, then either warns of the
// running copy or shows the main window and handles events until it closes.
// Its options (WindowOptions.h) are read first: --help and --version print
// and return 0, wrong usage prints the reason and returns 2, and neither
// opens a window. Otherwise returns 0 in every case. `main` only calls this,
// so that a test driver can run the very same start-up in its own process.
int RunVexmora(int argc, char** argv);
