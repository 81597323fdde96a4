# shellcheck shell=bash
# Sourced by the test scripts that mount in a namespace of their own.
#
# private_mounts_possible: whether a mount namespace can be made here whose
# mounts stay in it; otherwise sets why_no_private_mounts. unshare makes the
# new namespace's mounts private by remounting / so, which the kernel refuses
# where / is no mount point: in a chroot, as Debian's package builders use,
# and in some containers. Mounting there without that step would reach the
# machine's own mounts, so the cases that mount are skipped instead.
private_mounts_possible() {
    local said
    said=$(unshare --mount --propagation private true 2>&1) && return 0
    if mountpoint -q / 2>/dev/null; then
        # shellcheck disable=SC2034 # read by the scripts that source this
        why_no_private_mounts="unshare cannot make a private mount namespace here: ${said:-no message}"
    else
        # shellcheck disable=SC2034 # read by the scripts that source this
        why_no_private_mounts="/ is no mount point (a chroot?), so unshare cannot make a private mount namespace: ${said:-no message}"
    fi
    return 1
}
