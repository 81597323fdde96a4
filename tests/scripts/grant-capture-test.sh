#!/usr/bin/env bash
# scripts/grant-capture.sh grants the helper only where no one but root can
# swap it or the folders on the way to it, and then changes that one file and
# nothing a link leads to; it says so when an existing group, or a nosuid
# mount, gives the grant another meaning than asked. Each case spoils a fresh
# prefix in one way. The helper is a copy of /bin/true: the script looks at
# the file, not at the program. Users and groups are made for the test and
# removed after it.
#
#   bash tests/scripts/grant-capture-test.sh
# Needs root; otherwise it skips (exit 77), or fails with CI=true.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
grant=$source_dir/scripts/grant-capture.sh

if [[ $(id -u) -ne 0 ]]; then
    [[ ${CI:-} == true ]] && { echo "grant-capture-test: needs root (CI=true: this test must run)" >&2; exit 1; }
    echo "grant-capture-test: SKIPPED: granting and making test users need root"
    exit 77
fi

group=vxgg$$ user=vxgu$$ ordinary=vxgo$$ ordinary_member=vxgom$$ system=vxgs$$ system_member=vxgsm$$
prefixes=() failures=0

cleanup() {
    local name
    for name in "$user" "$ordinary_member" "$system_member"; do userdel "$name" 2>/dev/null || true; done
    for name in "$group" "$ordinary" "$system"; do groupdel "$name" 2>/dev/null || true; done
    rm -rf "${prefixes[@]}"
}
trap cleanup EXIT

new_user() { # NAME [useradd options]
    useradd --system --no-create-home --shell /usr/sbin/nologin "$@"
}

new_user "$user"

# A fresh prefix under /tmp (root's, sticky) holding libexec/vexmora/vexmora-capture,
# root:root 0750 as cmake --install leaves it.
new_prefix() {
    prefix=$(mktemp -d /tmp/vexmora-grant-test-XXXXXX)
    prefixes+=("$prefix")
    chmod 0755 "$prefix"
    mkdir -p "$prefix/libexec/vexmora"
    chmod -R 0755 "$prefix/libexec"
    install -m 0750 /bin/true "$prefix/libexec/vexmora/vexmora-capture"
    helper=$prefix/libexec/vexmora/vexmora-capture
}

rights() { # FILE
    echo "$(stat -c '%U:%G %a' "$1") $(getcap "$1" | awk '{ print $2 }')"
}

fail() {
    echo "grant-capture-test: FAILED: $*" >&2
    failures=$((failures + 1))
}

# Runs the script on $prefix; sets status, out (standard output) and err.
run_grant() { # [GROUP]
    local files
    files=$(mktemp -d)
    status=0
    bash "$grant" "$prefix" "${1:-$group}" >"$files/out" 2>"$files/err" || status=$?
    out=$(<"$files/out") err=$(<"$files/err")
    rm -rf "$files"
}

# --- places that others could change: refused, and nothing changed ----------

link_as_helper() {
    install -m 0755 /bin/true "$prefix/own-program"
    rm "$helper"
    ln -s ../../own-program "$helper"
    watched=$prefix/own-program
    expected="grant-capture.sh: $helper is a link or no regular file: only the installed helper itself is granted"
}
link_as_folder() {
    mv "$prefix/libexec/vexmora" "$prefix/elsewhere"
    ln -s ../elsewhere "$prefix/libexec/vexmora"
    watched=$prefix/elsewhere/vexmora-capture
    expected="grant-capture.sh: $prefix/libexec/vexmora is a link or no folder: the helper is granted only on a path without links"
}
folder_others_may_write() {
    chmod 0777 "$prefix/libexec"
    expected="grant-capture.sh: $prefix/libexec is writable by others than root (mode 777), who could replace the helper"
}
folder_the_group_may_write() {
    chgrp "$(id -gn "$user")" "$prefix/libexec/vexmora"
    chmod 0775 "$prefix/libexec/vexmora"
    expected="grant-capture.sh: $prefix/libexec/vexmora is writable by others than root (mode 775), who could replace the helper"
}
folder_of_a_user() {
    chown "$user" "$prefix/libexec/vexmora"
    expected="grant-capture.sh: $prefix/libexec/vexmora belongs to $user, not root, who could replace the helper"
}
helper_of_a_user() {
    chown "$user" "$helper"
    expected="grant-capture.sh: $helper belongs to $user, not root, who could have put another program there"
}
helper_others_may_write() {
    chmod 0752 "$helper"
    expected="grant-capture.sh: $helper is writable by others than root (mode 752), who could have put another program there"
}

for spoil in link_as_helper link_as_folder folder_others_may_write folder_the_group_may_write \
    folder_of_a_user helper_of_a_user helper_others_may_write; do
    new_prefix
    watched=$helper
    "$spoil"
    before=$(rights "$watched")
    run_grant
    [[ $status -eq 1 ]] || fail "$spoil: exit status $status, not 1 (out: $out; err: $err)"
    [[ $err == "$expected"* ]] || fail "$spoil: said '$err', expected '$expected'"
    [[ $err == *"gets no capability: only root can capture" ]] || fail "$spoil: did not say that only root can capture: $err"
    [[ $(rights "$watched") == "$before" ]] || fail "$spoil: $watched changed from $before to $(rights "$watched")"
    getent group "$group" >/dev/null && fail "$spoil: made the group $group before refusing"
done

# --- granted -------------------------------------------------------------------

# A sticky folder that others may write, as /tmp, cannot have root's entries
# renamed or removed by them.
new_prefix
chmod 1777 "$prefix/libexec"
run_grant
[[ $status -eq 0 ]] || fail "in a sticky folder: exit status $status (err: $err)"
[[ $(rights "$helper") == "root:$group 750 cap_net_raw=ep" ]] || fail "in a sticky folder: $helper is $(rights "$helper")"
[[ $out == "grant-capture.sh: made the system group $group"$'\n'* ]] || fail "did not say that it made $group: $out"
[[ -z $err ]] || fail "granting to a new group warned: $err"

# --- an existing group: used, but who is in it is said --------------------------

groupadd "$ordinary"
new_user "$ordinary_member" --groups "$ordinary"
groupadd --system "$system"
new_user "$system_member" --gid "$system"
new_prefix
run_grant "$ordinary"
[[ $status -eq 0 ]] || fail "to an ordinary group: exit status $status (err: $err)"
[[ $err == *"warning: the group $ordinary is an ordinary group (gid $(getent group "$ordinary" | cut -d: -f3)), not a system group"* ]] ||
    fail "granting to the ordinary group $ordinary gave no warning: $err"
[[ $err == *"warning: the group $ordinary already has members, who may capture once it is granted: $ordinary_member" ]] ||
    fail "granting to $ordinary did not name its member $ordinary_member: $err"
new_prefix
run_grant "$system"
[[ $status -eq 0 ]] || fail "to a system group: exit status $status (err: $err)"
[[ $err == "grant-capture.sh: warning: the group $system already has members, who may capture once it is granted: $system_member" ]] ||
    fail "granting to $system did not name $system_member, whose own group it is: $err"

# --- an administrator's mode: refused unless only root may change the helper --

# The package's postinst leaves the owner and mode an administrator gave the
# helper with dpkg-statoverride. dpkg sets them on each helper it unpacks,
# and --update sets them at once on the installed one, whose capability
# from an earlier grant a change of mode keeps. The steps run here as
# postinst runs them, on such a granted helper: any setuid, setgid or write
# bit for the group or others, and the run bit for others, cost it the
# capability, and the mode stays the administrator's.
declare -A override_says=(
    [770]="is writable by others than root (mode 770), who could have put another program there"
    [752]="is writable by others than root (mode 752), who could have put another program there"
    [4750]="has mode 4750, setuid, setgid or writable by others than root, so it gets no capability"
    [2750]="has mode 2750, setuid, setgid or writable by others than root, so it gets no capability"
    [751]="lets users outside the group $group run it, so it gets no capability"
)
for mode in "${!override_says[@]}"; do
    new_prefix
    chgrp "$group" "$helper"
    setcap cap_net_raw=ep "$helper"
    chmod "$mode" "$helper"
    status=0
    # shellcheck disable=SC2016 # expanded by the inner shell
    err=$(sh -c '. "$1"; grant_name=vexmora; grant_set_owner_and_mode() { :; }; grant_capture "$2" "$3" known' \
        _ "$source_dir/scripts/grant-steps.sh" "$helper" "$group" 2>&1 >/dev/null) || status=$?
    [[ $status -eq 1 ]] || fail "override of mode $mode: exit status $status, not 1: $err"
    [[ $err == "vexmora: $helper ${override_says[$mode]}"* ]] || fail "override of mode $mode: said $err"
    [[ $err == *"gets no capability: only root can capture" ]] || fail "override of mode $mode: said $err"
    [[ $(rights "$helper") == "root:$group $mode " ]] || fail "override of mode $mode: $helper is $(rights "$helper")"
done

# --- nosuid: the same refusal as the package's -------------------------------------

# shellcheck source=tests/support/private-mounts.sh
source "$source_dir/tests/support/private-mounts.sh"
if private_mounts_possible; then
    new_prefix
    status=0
    # shellcheck disable=SC2016 # expanded by the inner shell
    err=$(unshare --mount --propagation private bash -c '
        mount -t tmpfs -o nosuid,mode=0755 vexmora-grant-test "$1/libexec/vexmora"
        install -m 0750 /bin/true "$1/libexec/vexmora/vexmora-capture"
        bash "$2" "$1" "$3" 2>&1 >/dev/null && exit 0 || status=$?
        getcap "$1/libexec/vexmora/vexmora-capture"
        exit $status
    ' _ "$prefix" "$grant" "$group" 2>&1) || status=$?
    [[ $status -eq 1 ]] || fail "on a nosuid mount: exit status $status, not 1: $err"
    [[ $err == "grant-capture.sh: $helper lies on a file system mounted nosuid, which ignores capabilities: only root can capture" ]] ||
        fail "on a nosuid mount it said: $err"
else
    echo "grant-capture-test: SKIPPED the nosuid case: $why_no_private_mounts"
fi

((failures == 0)) || exit 1
echo "grant-capture-test: every case passed"
