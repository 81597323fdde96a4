#!/usr/bin/env bash
# Lets the members of GROUP capture as ordinary users: the installed capture
# helper becomes root:GROUP, mode 0750 (so only GROUP can run it), and gets
# the one capability that capture needs, CAP_NET_RAW. The window never gets
# one: anyone can make a Qt program load their own code (QT_PLUGIN_PATH and
# friends), and that code would inherit it. The steps, and what they refuse,
# are those of grant-steps.sh, which the package's postinst takes too.
#
# usage (as root, after cmake --install): bash scripts/grant-capture.sh [PREFIX] [GROUP]
#   PREFIX defaults to /usr/local, GROUP to vexmora (made a system group when
#   missing). Add users with: usermod -aG GROUP USER (effective at their next login).
# Exit status: 0 when granted, 1 when not, 2 on wrong usage.
set -euo pipefail

prefix=${1:-/usr/local}
group=${2:-vexmora}
helper=$prefix/libexec/vexmora/vexmora-capture

grant_name=grant-capture.sh
# shellcheck source-path=SCRIPTDIR source=grant-steps.sh
. "$(dirname "$0")/grant-steps.sh"

fail() {
    echo "grant-capture.sh: $*" >&2
    exit 1
}

grant_set_owner_and_mode() { # HELPER GROUP
    chown --no-dereference root:"$2" "$1" && chmod 0750 "$1"
}

if (( $# > 2 )); then
    echo "usage: bash scripts/grant-capture.sh [PREFIX] [GROUP]" >&2
    exit 2
fi
[[ $(id -u) -eq 0 ]] || fail "needs root to change the helper's owner and capabilities: sudo bash $0 $*"
[[ -e $helper || -L $helper ]] || fail "$helper is missing: install first (cmake --install BUILD_DIR --prefix $prefix)"
command -v setcap >/dev/null || fail "setcap is missing: apt-get install libcap2-bin"
[[ $helper == /* ]] || helper=$(pwd -P)/$helper

grant_capture "$helper" "$group" || exit 1
