#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise found by a fuzz target: said on standard error, then an
// abort, which libFuzzer and the replay program both report as a failure.
inline void FuzzCheck(bool holds, const char* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", promise);
    std::abort();
}
