# The steps that give the capture helper CAP_NET_RAW for one group, shared by
# scripts/grant-capture.sh, which sources this file, and the package's
# postinst, which CMake builds with this file inlined: both check, change and
# say the same things in the same order. POSIX sh, as postinst runs under dash.
#
# The caller sets grant_name, the first word of every message, and defines
# grant_set_owner_and_mode HELPER GROUP, which gives the helper to root and
# GROUP with mode 0750 (or leaves the administrator's choice); then it calls
# grant_capture HELPER GROUP [known], which fails, saying why, when the
# helper gets no capability.

# shellcheck disable=SC2154 # grant_name is the caller's
grant_say() {
    echo "$grant_name: $*"
}

grant_warn() {
    echo "$grant_name: $*" >&2
}

# The octal mode bits of PATH (lstat) under MASK, nonzero when any is set.
grant_mode_has() { # PATH MASK
    echo $(( 0$(stat -c '%a' -- "$1") & $2 ))
}

# Succeeds when no one but root can rename, replace or change anything on the
# way to HELPER, so that every later step, which names the helper by its path,
# reaches the file checked here: each folder from / down is a real folder
# (not a link) of root's that no one else may write, unless it is sticky (in
# a sticky folder only an entry's owner, here root, may rename or remove it),
# and HELPER is a regular file of root's, not a link, that no one else may
# write. Such a file that others may write loses a capability it holds (a
# change of mode, as dpkg-statoverride --update makes, keeps it): it may no
# longer be the program that was granted.
grant_check_place() { # HELPER
    case $1 in
    /*) ;;
    *)
        grant_warn "$1 is not an absolute path"
        return 1
        ;;
    esac
    grant_path=""
    grant_rest=${1#/}
    while :; do
        grant_folder=${grant_path:-/}
        if [ -L "$grant_folder" ] || [ ! -d "$grant_folder" ]; then
            grant_warn "$grant_folder is a link or no folder: the helper is granted only on a path without links"
            return 1
        fi
        if [ "$(stat -c '%u' -- "$grant_folder")" != 0 ]; then
            grant_warn "$grant_folder belongs to $(stat -c '%U' -- "$grant_folder"), not root, who could replace the helper"
            return 1
        fi
        if [ "$(grant_mode_has "$grant_folder" 022)" != 0 ] && [ "$(grant_mode_has "$grant_folder" 01000)" = 0 ]; then
            grant_warn "$grant_folder is writable by others than root (mode $(stat -c '%a' -- "$grant_folder")), who could replace the helper"
            return 1
        fi
        case $grant_rest in
        */*) ;;
        *) break ;;
        esac
        grant_path=$grant_path/${grant_rest%%/*}
        grant_rest=${grant_rest#*/}
    done
    if [ -L "$1" ] || [ ! -f "$1" ]; then
        grant_warn "$1 is a link or no regular file: only the installed helper itself is granted"
        return 1
    fi
    if [ "$(stat -c '%u' -- "$1")" != 0 ]; then
        grant_warn "$1 belongs to $(stat -c '%U' -- "$1"), not root, who could have put another program there"
        return 1
    fi
    if [ "$(grant_mode_has "$1" 022)" != 0 ]; then
        grant_warn "$1 is writable by others than root (mode $(stat -c '%a' -- "$1")), who could have put another program there"
        grant_drop_capability "$1"
        return 1
    fi
}

# The users who belong to GROUP: its listed members and those whose own group
# it is, separated by ", ".
grant_members() { # GROUP
    {
        getent group "$1" | cut -d: -f4 | tr ',' '\n'
        getent passwd | awk -F: -v gid="$(getent group "$1" | cut -d: -f3)" '$4 == gid { print $1 }'
    } | grep -v '^$' | sort -u | paste -sd, - | sed 's/,/, /g'
}

# Makes GROUP a system group when it is missing. An existing group that was
# not made for capture is used, but not silently: whoever belongs to it may
# capture from now on. With "known", GROUP is the one an earlier grant made.
grant_group() { # GROUP [known]
    if ! getent group "$1" >/dev/null; then
        if command -v addgroup >/dev/null; then
            addgroup --quiet --system "$1" || return 1
        else
            groupadd --system "$1" || return 1
        fi
        grant_say "made the system group $1"
        return 0
    fi
    [ "${2:-}" != known ] || return 0
    grant_gid=$(getent group "$1" | cut -d: -f3)
    grant_gid_min=$(awk '$1 == "GID_MIN" { print $2 }' /etc/login.defs 2>/dev/null || true)
    if [ "$grant_gid" -ge "${grant_gid_min:-1000}" ]; then
        grant_warn "warning: the group $1 is an ordinary group (gid $grant_gid), not a system group"
    fi
    grant_users=$(grant_members "$1")
    if [ -n "$grant_users" ]; then
        grant_warn "warning: the group $1 already has members, who may capture once it is granted: $grant_users"
    fi
}

# Removes a capability that HELPER holds from an earlier grant.
grant_drop_capability() { # HELPER
    if [ -n "$(getcap "$1" 2>/dev/null)" ]; then
        setcap -r "$1"
    fi
}

grant_capture() { # HELPER GROUP [known]
    if ! grant_check_place "$1"; then
        grant_warn "$1 was left as it is and gets no capability: only root can capture"
        return 1
    fi
    # Changing the owner clears capabilities, so the capability comes last.
    if ! grant_group "$2" "${3:-}" || ! grant_set_owner_and_mode "$1" "$2"; then
        grant_warn "$1 gets no capability: only root can capture"
        return 1
    fi
    grant_owner=$(stat -c '%U:%G' -- "$1")
    grant_say "$1: owner $grant_owner, mode $(stat -c '%a' -- "$1")"
    # An owner other than root could let anyone run it at any time.
    if [ "$(stat -c '%u' -- "$1")" != 0 ] || [ "$(grant_mode_has "$1" 01)" != 0 ]; then
        grant_warn "$1 lets users outside the group ${grant_owner#*:} run it, so it gets no capability: only root can capture"
        grant_drop_capability "$1"
        return 1
    fi
    # The administrator's mode may be one the place check never saw. A
    # member who may write the helper may change the program (a shared
    # writable mapping keeps the capability); setuid or setgid would run it
    # as its owner or group rather than as whoever starts it.
    if [ "$(grant_mode_has "$1" 06022)" != 0 ]; then
        grant_warn "$1 has mode $(stat -c '%a' -- "$1"), setuid, setgid or writable by others than root, so it gets no capability: only root can capture"
        grant_drop_capability "$1"
        return 1
    fi
    # The kernel ignores file capabilities on a file system mounted nosuid.
    if findmnt --noheadings --output OPTIONS --target "$1" | tr ',' '\n' | grep -qx nosuid; then
        grant_warn "$1 lies on a file system mounted nosuid, which ignores capabilities: only root can capture"
        grant_drop_capability "$1"
        return 1
    fi
    if ! grant_why=$(setcap cap_net_raw=ep "$1" 2>&1); then
        grant_warn "the file system of $1 cannot hold capabilities (setcap: ${grant_why:-failed}): only root can capture"
        return 1
    fi
    grant_say "$1: $(getcap "$1" | awk '{ print $2 }')"
    grant_say "members of ${grant_owner#*:} can now capture; add a user with: usermod -aG ${grant_owner#*:} USER (effective at their next login)"
}
