#!/usr/bin/env bash
# Floods a tun interface in a private network namespace with small TCP
# packets while a capture loop and tcpdump watch the same interface, then
# prints both counts and their ratio.
#
# usage (as root): bash bench/capture-flood.sh [BUILD_DIR] [SECONDS] [FLOODERS] [LOOP]
#   BUILD_DIR defaults to build/release (built with VEXMORA_BUILD_BENCH=ON);
#   FLOODERS writers (default 2) share the interface's queues;
#   LOOP is "bare" (default: CaptureCount, the loop without the window, as
#   root) or "window" (WindowCaptureCount: the window's own loop, offscreen,
#   run as an ordinary user capturing through the granted helper of a
#   temporary install; see capture-user.sh). The window sees only the
#   addresses the helper hands over, so for it every flood packet carries one,
#   and the kernel's drops, counted on the helper's socket, are not shown.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/capture-user.sh"

build=$(realpath "${1:-build/release}")
seconds=${2:-10}
flooders=${3:-2}
flood_carriers=()
case "${4:-bare}" in
    bare) capture_program=CaptureCount ;;
    window) capture_program=WindowCaptureCount; flood_carriers=(1 1) ;;
    *) echo "LOOP must be bare or window, not '$4'" >&2; exit 2 ;;
esac
space=vexmora-flood-$$
device=vxflood0
logs=$(mktemp -d)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns delete "$space" 2>/dev/null || true
    rm -rf "$logs"
    capture_user_end
}
trap cleanup EXIT

wait_for() { # FILE TEXT
    for _ in $(seq 100); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "gave up waiting for '$2' in $1:" >&2
    cat "$1" >&2
    exit 1
}

if [[ $capture_program == WindowCaptureCount ]]; then
    capture_user_begin "$build" WindowCaptureCount
    capture_user_command WindowCaptureCount
    capture=("${capture_user_exec[@]}")
    runs_as="user $capture_user, through the granted helper"
else
    capture=("$build/bench/CaptureCount")
    runs_as=root
fi

ip netns add "$space"
ip -n "$space" link set lo up
ip -n "$space" tuntap add mode tun multi_queue name "$device"
ip -n "$space" addr add 192.0.2.1/24 dev "$device"
ip -n "$space" link set "$device" up

ip netns exec "$space" tcpdump -i "$device" -n -w /dev/null 'ip and tcp' 2>"$logs/tcpdump" &
pids+=($!)
ip netns exec "$space" "${capture[@]}" >"$logs/capture" 2>"$logs/capture.err" &
pids+=($!)
wait_for "$logs/tcpdump" "listening on"
wait_for "$logs/capture.err" "ready"

flood=()
for i in $(seq "$flooders"); do
    ip netns exec "$space" "$build/bench/TunFlood" "$device" "$seconds" "${flood_carriers[@]}" >"$logs/flood.$i" &
    flood+=($!)
done
wait "${flood[@]}"
sleep 1
kill -INT "${pids[@]}"
wait "${pids[@]}" || true
pids=()

sent=$(cat "$logs"/flood.* | awk '/^sent/ {n += $2} END {print n}')
dumped=$(awk '/packets captured/ {print $1}' "$logs/tcpdump")
dump_drops=$(awk '/dropped by kernel/ {print $1}' "$logs/tcpdump")
examined=$(awk '/^examined/ {print $2}' "$logs/capture")
capture_drops=$(awk '/^kernel-packets/ {print $4}' "$logs/capture")
capture_drops=${capture_drops:-unknown}

echo "flood:    $sent TCP packets in ${seconds} s from $flooders writers"
echo "tcpdump:  $dumped captured ($dump_drops dropped by kernel)"
echo "capture:  $examined examined by $capture_program as $runs_as ($capture_drops dropped by kernel)"
awk -v c="$examined" -v t="$dumped" 'BEGIN { printf "ratio:    %.4f (capture / tcpdump)\n", c / t }'
