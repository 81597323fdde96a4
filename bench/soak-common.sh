# shellcheck shell=bash
# Sourced by the window's soaks (soak.sh, thorough-soak.sh): the steps they
# share around their own traffic and samples. The window (WindowSoak) runs as
# the ordinary user of capture-user.sh in a private network namespace with one
# tun interface, writing its list to $logs/lines, its report lines (heartbeat,
# handed-over, lines) to $logs/window and its errors to $logs/window.err.
#
#   soak_require_root SCRIPT
#   soak_require_whole_numbers NAMES VALUE...  NAMES as the message says them
#   soak_require_seconds SECONDS LEAST SAMPLED  LEAST s at the least, to compare
#                                               memory at SAMPLED s with the end
#   soak_require_programs BUILD_DIR PROGRAM...  PROGRAMs in BUILD_DIR/bench
#   soak_begin SPACE DEVICE          sets $space, $device, $logs, $pids, and
#                                    the traps that undo everything at exit
#   soak_add_tun_namespace QUEUES    QUEUES is one, or multi for several writers
#   soak_start_window BUILD_DIR ARGUMENT...   sets $window (also ${pids[0]}) once
#                                             its capture is ready, else exits 1
#   soak_stop_window                 sets $window_status, empties $pids
#   fail MESSAGE, status_kb PID FIELD, heartbeats, heartbeat_gap (longest, ms)
#   soak_check_window_status, soak_check_heartbeat GAP STALLED DURING, soak_verdict
# The soak_require_ steps exit 2 on wrong usage, as the soaks document.

# shellcheck source-path=SCRIPTDIR source=capture-user.sh
source "$(dirname "${BASH_SOURCE[0]}")/capture-user.sh"

soak_require_root() { # SCRIPT
    if [[ $(id -u) -ne 0 ]]; then
        echo "$1 needs root: it makes a network namespace and a tun interface, and captures on it" >&2
        exit 2
    fi
}

soak_require_whole_numbers() { # NAMES VALUE...
    local names=$1 number
    shift
    for number in "$@"; do
        if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
            echo "$names must be whole numbers above 0, not '$number'" >&2
            exit 2
        fi
    done
}

soak_require_seconds() { # SECONDS LEAST SAMPLED
    if (( $1 < $2 )); then
        echo "SECONDS must be at least $2, to compare memory at $3 s with the end" >&2
        exit 2
    fi
}

soak_require_programs() { # BUILD_DIR PROGRAM...
    local build=$1 program
    shift
    for program in "$@"; do
        if [[ ! -x $build/bench/$program ]]; then
            echo "$build/bench/$program is missing: cmake --build --preset release --target $*" >&2
            exit 2
        fi
    done
}

soak_begin() { # SPACE DEVICE
    space=$1
    device=$2
    logs=$(mktemp -d)
    pids=()
    failures=0
    trap soak_cleanup EXIT
    trap 'exit 1' INT TERM
}

soak_cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns delete "$space" 2>/dev/null || true
    rm -rf "$logs"
    capture_user_end
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

status_kb() { # PID FIELD
    awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status" 2>/dev/null || echo 0
}

heartbeats() {
    grep -c '^heartbeat' "$logs/window" || true
}

heartbeat_gap() {
    awk '/^heartbeat/ {if (seen && $2 - last > gap) gap = $2 - last; last = $2; seen = 1} END {print gap + 0}' "$logs/window"
}

soak_add_tun_namespace() { # QUEUES
    local queues=()
    [[ $1 == multi ]] && queues=(multi_queue)
    ip netns add "$space"
    ip -n "$space" link set lo up
    ip -n "$space" tuntap add mode tun "${queues[@]}" name "$device"
    ip -n "$space" addr add 192.0.2.1/24 dev "$device"
    ip -n "$space" link set "$device" up
}

soak_start_window() { # BUILD_DIR ARGUMENT...
    local build=$1
    shift
    capture_user_begin "$build" WindowSoak
    capture_user_command WindowSoak
    # The window, as its user, writes its list into the logs.
    chown "$capture_user" "$logs"
    # ip netns exec runs the program in its own process, so $! is the window's.
    ip netns exec "$space" "${capture_user_exec[@]}" "$logs/lines" "$@" >"$logs/window" 2>"$logs/window.err" &
    window=$!
    pids+=("$window")
    for _ in $(seq 100); do
        grep -q ready "$logs/window.err" 2>/dev/null && break
        kill -0 "$window" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q ready "$logs/window.err"; then
        echo "the window did not start its capture:" >&2
        cat "$logs/window.err" >&2
        exit 1
    fi
}

soak_stop_window() {
    kill -TERM "$window"
    for _ in $(seq 100); do
        kill -0 "$window" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$window" 2>/dev/null; then
        fail "the window did not end within 10 s of being told to stop"
        exit 1
    fi
    window_status=0
    wait "$window" || window_status=$?
    pids=()
}

soak_check_window_status() {
    (( window_status == 0 )) || { fail "the window ended with status $window_status:"; cat "$logs/window.err"; }
}

soak_check_heartbeat() { # GAP STALLED DURING
    (( $1 <= 2000 && $2 == 0 )) || fail "the window stopped answering during the $3"
}

soak_verdict() {
    if (( failures > 0 )); then
        exit 1
    fi
    echo "PASS"
}
