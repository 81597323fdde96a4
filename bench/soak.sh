#!/usr/bin/env bash
# Soaks the window's capture: TForm1, offscreen, started by its own 启动
# button, captures for SECONDS (default 60) on a tun interface in a private
# network namespace while FLOODERS writers (default 2) flood it with TCP
# packets; every EVERY-th (default 8) carries one of ADDRESSES (default 300)
# distinct stream addresses in turn, the rest carry none. Then it reports:
# how many addresses the capture helper handed over and what share they are
# of the address-carrying packets sent and of those that reached the
# interface (what tcpdump captured and dropped), whether the window listed
# each address sent exactly once and nothing else, peak memory (VmHWM),
# resident memory 10 s into the flood and at its end, and the window's
# heartbeat (one line a second from its own event handling) with its longest
# gap. The window runs as an ordinary user capturing through the granted
# helper of a temporary install (see capture-user.sh).
#
# usage (as root): bash bench/soak.sh [BUILD_DIR] [SECONDS] [ADDRESSES] [EVERY] [FLOODERS]
#   BUILD_DIR defaults to build/release (targets WindowSoak and TunFlood).
# Exit status: 0 when every check holds, 1 when one fails, 2 on wrong usage
# or without root.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=soak-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/soak-common.sh"

soak_require_root soak.sh
build=$(realpath "${1:-build/release}")
seconds=${2:-60}
addresses=${3:-300}
every=${4:-8}
flooders=${5:-2}
soak_require_whole_numbers "SECONDS, ADDRESSES, EVERY and FLOODERS" "$seconds" "$addresses" "$every" "$flooders"
soak_require_seconds "$seconds" 15 10
soak_require_programs "$build" WindowSoak TunFlood

soak_begin vexmora-soak-$$ vxsoak0
soak_add_tun_namespace multi
soak_start_window "$build"

# tcpdump counts what reaches the interface, against which the addresses
# the helper hands over show its losses.
ip netns exec "$space" tcpdump -i "$device" -n -w /dev/null 'ip and tcp' 2>"$logs/tcpdump" &
dump=$!
pids+=("$dump")
for _ in $(seq 100); do
    grep -q "listening on" "$logs/tcpdump" 2>/dev/null && break
    sleep 0.1
done

"$build/bench/TunFlood" --list "$addresses" | sort >"$logs/sent"
for i in $(seq "$flooders"); do
    ip netns exec "$space" "$build/bench/TunFlood" "$device" "$seconds" "$addresses" "$every" >"$logs/flood.$i" &
    pids+=($!)
done

# Sampled every 2 s: resident memory, and whether the heartbeat came on.
echo "   s  VmRSS kB  heartbeats"
rss_at_10=0
rss_at_end=0
stalled=0
last_beats=$(heartbeats)
for (( elapsed = 2; elapsed <= seconds; elapsed += 2 )); do
    sleep 2
    rss=$(status_kb "$window" VmRSS)
    beats=$(heartbeats)
    printf '%4d  %8s  %10s\n' "$elapsed" "$rss" "$beats"
    (( elapsed == 10 )) && rss_at_10=$rss
    rss_at_end=$rss
    (( beats > last_beats )) || stalled=$((stalled + 1))
    last_beats=$beats
done
peak=$(status_kb "$window" VmHWM)
wait "${pids[@]:2}"
sleep 1
kill -INT "$dump"
wait "$dump" || true

soak_stop_window

sent=$(cat "$logs"/flood.* | awk '/^sent/ {n += $2} END {print n}')
handed_over=$(awk '/^handed-over/ {print $2}' "$logs/window")
lines=$(awk '/^lines/ {print $2}' "$logs/window")
sort "$logs/lines" >"$logs/found"
missed=$(comm -23 "$logs/sent" "$logs/found" | wc -l)
extra=$(comm -13 "$logs/sent" <(sort -u "$logs/found") | wc -l)
repeated=$(uniq -d "$logs/found" | wc -l)
dumped=$(awk '/packets captured/ {print $1}' "$logs/tcpdump")
dump_drops=$(awk '/dropped by kernel/ {print $1}' "$logs/tcpdump")
gap=$(heartbeat_gap)

echo
echo "flood:      $sent TCP packets in $seconds s from $flooders writers, every $every-th carrying one of $addresses addresses"
echo "handed over: $handed_over addresses by the capture helper to the window's loop, as user $capture_user"
# tcpdump's socket saw every packet that reached the interface, the ones it
# captured and the ones its own ring dropped; set against the addresses only
# the first would flatter the helper whenever tcpdump falls behind.
awk -v h="$handed_over" -v d="$dumped" -v s="$sent" -v e="$every" -v k="$dump_drops" 'BEGIN {
    printf "reached:    %.4f of the %d address-carrying packets sent, %.4f of the %d that reached the interface\n",
        h / (s / e), s / e, h / ((d + k) / e), (d + k) / e
    printf "            (tcpdump captured %d packets and dropped %d)\n", d, k }'
echo "addresses:  $lines listed, $(sort -u "$logs/found" | wc -l) distinct; missed $missed, listed twice or more $repeated, never sent $extra"
echo "memory:     VmHWM $peak kB; VmRSS $rss_at_10 kB at 10 s, $rss_at_end kB at $seconds s ($((rss_at_end - rss_at_10)) kB)"
echo "heartbeat:  $(heartbeats) lines, longest gap $gap ms, $stalled of $((seconds / 2)) samples without a new one"

soak_check_window_status
(( missed == 0 && repeated == 0 && extra == 0 && lines == addresses )) || fail "the list is not each address sent, once"
# Flat: after the first 10 s the window may grow by at most 1 MiB.
(( rss_at_end - rss_at_10 <= 1024 )) || fail "resident memory grew by $((rss_at_end - rss_at_10)) kB after 10 s"
soak_check_heartbeat "$gap" "$stalled" flood
soak_verdict
