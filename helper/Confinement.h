#pragma once

// Gives up, for the rest of the process's life, every capability (effective,
// permitted, inheritable and ambient) and the means to gain any back through
// exec (no_new_privs). The bounding set stays as it is: shrinking it needs
// CAP_SETPCAP, which the helper never holds, and with no_new_privs and no
// permitted capabilities it grants nothing. 0, or the errno of the call that
// failed.
int GiveUpRights();
