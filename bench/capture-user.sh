# Sourced by the window benchmarks (as root), so that the window's bench
# programs capture as installed programs do for an ordinary user: the build
# is installed under a temporary prefix, grant-capture.sh grants the helper
# there to a temporary group, a temporary user joins it, and the programs run
# as that user from the prefix's bin/ (the window finds the helper from its
# own file's location, so they are copied there, not linked). capture_user_end
# undoes all of it; call it from the caller's EXIT trap.
#
#   capture_user_begin BUILD_DIR PROGRAM...   PROGRAMs from BUILD_DIR/bench
#   capture_user_command PROGRAM               sets the array capture_user_exec
#                                              to the command that runs bin/PROGRAM
#                                              as the user (each step execs the
#                                              next, so its pid is the program's)
#   capture_user_end
#
# After capture_user_begin, $capture_user is the user's name.

capture_user=""
capture_user_group=""
capture_user_prefix=""

capture_user_begin() { # BUILD_DIR PROGRAM...
    local build=$1
    shift
    local source_dir
    source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    capture_user_prefix=$(mktemp -d /tmp/vexmora-bench-XXXXXX)
    chmod 0755 "$capture_user_prefix"
    cmake --install "$build" --prefix "$capture_user_prefix" >/dev/null
    for program in "$@"; do
        install -m 0755 "$build/bench/$program" "$capture_user_prefix/bin/$program"
    done
    capture_user_group=vxbench$$
    bash "$source_dir/scripts/grant-capture.sh" "$capture_user_prefix" "$capture_user_group" >/dev/null
    capture_user=vxbench$$
    useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin \
        --groups "$capture_user_group" "$capture_user"
}

capture_user_command() { # PROGRAM
    capture_user_exec=(env -i QT_QPA_PLATFORM=offscreen PATH=/usr/bin:/bin HOME=/nonexistent
        setpriv --reuid="$capture_user" --regid="$(id -g "$capture_user")" --init-groups
        "$capture_user_prefix/bin/$1")
}

capture_user_end() {
    if [[ -n $capture_user ]]; then userdel "$capture_user" 2>/dev/null || true; fi
    if [[ -n $capture_user_group ]]; then groupdel "$capture_user_group" 2>/dev/null || true; fi
    if [[ -n $capture_user_prefix ]]; then rm -rf "$capture_user_prefix"; fi
    capture_user=""
    capture_user_group=""
    capture_user_prefix=""
}
