#!/usr/bin/env bash
# Lets the members of GROUP capture as ordinary users: the installed capture
# helper becomes root:GROUP, mode 0750 (so only GROUP can run it), and gets
# the one capability that capture needs, CAP_NET_RAW. The window never gets
# one: anyone can make a Qt program load their own code (QT_PLUGIN_PATH and
# friends), and that code would inherit it.
#
# usage (as root, after cmake --install): bash scripts/grant-capture.sh [PREFIX] [GROUP]
#   PREFIX defaults to /usr/local, GROUP to vexmora (made a system group when
#   missing). Add users with: usermod -aG GROUP USER (effective at their next login).
# Exit status: 0 when granted, 1 when not, 2 on wrong usage.
set -euo pipefail

prefix=${1:-/usr/local}
group=${2:-vexmora}
helper=$prefix/libexec/vexmora/vexmora-capture

fail() {
    echo "grant-capture.sh: $*" >&2
    exit 1
}

if (( $# > 2 )); then
    echo "usage: bash scripts/grant-capture.sh [PREFIX] [GROUP]" >&2
    exit 2
fi
[[ $(id -u) -eq 0 ]] || fail "needs root to change the helper's owner and capabilities: sudo bash $0 $*"
[[ -f $helper ]] || fail "$helper is missing: install first (cmake --install BUILD_DIR --prefix $prefix)"
command -v setcap >/dev/null || fail "setcap is missing: apt-get install libcap2-bin"

if ! getent group "$group" >/dev/null; then
    groupadd --system "$group"
    echo "made the system group $group"
fi

# chown drops a file's capabilities, so it goes first.
chown root:"$group" "$helper"
chmod 0750 "$helper"
echo "$helper: owner root:$group, mode 0750"

# The kernel ignores file capabilities on a file system mounted nosuid.
if findmnt --noheadings --output OPTIONS --target "$helper" | tr ',' '\n' | grep -qx nosuid; then
    fail "$helper lies on a file system mounted nosuid, where capabilities have no effect; capture stays with root (install to another PREFIX)"
fi
if ! why=$(setcap cap_net_raw=ep "$helper" 2>&1); then
    fail "the file system of $helper cannot hold capabilities (setcap: ${why:-failed}); capture stays with root"
fi
echo "$helper: $(getcap "$helper" | awk '{print $2}')"
echo "members of $group can now capture; add a user with: usermod -aG $group USER (effective at their next login)"
