#pragma once

// Empties the calling process's effective, permitted, inheritable and ambient
// capability sets, for good: nothing it runs or execs afterwards gets one back
// from them. The window calls it before Qt loads anything, the capture helper
// once its packet socket is open. 0, or the errno of the call that failed.
int EmptyCapabilitySets();
