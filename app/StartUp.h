#pragma once

// The program: claims the single-instance name, then either warns of the
// running copy or shows the main window and handles events until it closes.
// Returns the exit code, 0 in every case. `main` only calls this, so that a
// test driver can run the very same start-up in its own process.
int RunVexmora(int argc, char** argv);
