#!/usr/bin/env bash
# Soaks the window under the thorough rule: TForm1 (WindowSoak, offscreen,
# --thorough --max-memory BOUND) captures for SECONDS (default 600) on a tun
# interface in a private network namespace while make-streams' "open"
# captures are replayed onto it in turn, as fast as the writer goes: each
# round CONNECTIONS (default 20000) new connections that open, hold a segment
# behind a missing one, then receive it (with a stream address) and never
# close. The engine in the capture helper must drop the oldest to stay under
# its bound. Every 10 s it samples the helper's and the window's resident
# memory and the window's heartbeat, then reports: the helper's peak (VmHWM)
# against the bound, both memories one minute in and at the end, the
# heartbeat's longest gap and how many addresses were listed. The window
# runs as an ordinary user capturing through the granted helper of a
# temporary install (see capture-user.sh).
#
# usage (as root): bash bench/thorough-soak.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [BOUND]
#   BUILD_DIR defaults to build/release (targets WindowSoak and make-streams);
#   BOUND as --max-memory takes it (default 64M, the window's own default).
# Exit status: 0 when every check holds, 1 when one fails, 2 on wrong usage
# or without root.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=soak-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/soak-common.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

soak_require_root thorough-soak.sh
build=$(realpath "${1:-build/release}")
seconds=${2:-600}
connections=${3:-20000}
bound=${4:-64M}
soak_require_whole_numbers "SECONDS and CONNECTIONS" "$seconds" "$connections"
soak_require_seconds "$seconds" 90 60
if ! [[ $bound =~ ^([1-9][0-9]*)([KMG]?)$ ]]; then
    echo "BOUND is a number with K, M or G, not '$bound'" >&2
    exit 2
fi
case ${BASH_REMATCH[2]} in
    K) bound_kb=${BASH_REMATCH[1]} ;;
    M) bound_kb=$((BASH_REMATCH[1] * 1024)) ;;
    G) bound_kb=$((BASH_REMATCH[1] * 1024 * 1024)) ;;
    *) bound_kb=$((BASH_REMATCH[1] / 1024)) ;;
esac
soak_require_programs "$build" WindowSoak make-streams

soak_begin vexmora-tsoak-$$ vxtsoak0

rounds=4
for seed in $(seq "$rounds"); do
    "$build/bench/make-streams" "$logs/open.$seed.pcap" open --connections "$connections" --seed "$seed" >/dev/null
done

soak_add_tun_namespace one
soak_start_window "$build" --thorough --max-memory "$bound"
helper=$(pgrep -P "$window" -x vexmora-capture || true)
if [[ -z $helper ]]; then
    echo "the capture helper is not running" >&2
    exit 1
fi

# Rounds in turn until the time is up; each round's connections are new.
(
    end=$((SECONDS + seconds))
    round=0
    while (( SECONDS < end )); do
        ip netns exec "$space" python3 "$here/replay-tun.py" "$device" "$logs/open.$((round % rounds + 1)).pcap" 0 \
            >>"$logs/replayed"
        round=$((round + 1))
    done
) &
replayer=$!
pids+=("$replayer")

echo "   s  helper VmRSS kB  window VmRSS kB  heartbeats"
helper_at_60=0 helper_at_end=0 window_at_60=0 window_at_end=0 stalled=0
last_beats=$(heartbeats)
for (( elapsed = 10; elapsed <= seconds; elapsed += 10 )); do
    sleep 10
    helper_rss=$(status_kb "$helper" VmRSS)
    window_rss=$(status_kb "$window" VmRSS)
    beats=$(heartbeats)
    printf '%4d  %15s  %15s  %10s\n' "$elapsed" "$helper_rss" "$window_rss" "$beats"
    if (( elapsed == 60 )); then helper_at_60=$helper_rss window_at_60=$window_rss; fi
    helper_at_end=$helper_rss window_at_end=$window_rss
    (( beats > last_beats )) || stalled=$((stalled + 1))
    last_beats=$beats
done
helper_peak=$(status_kb "$helper" VmHWM)
wait "$replayer" || true

soak_stop_window

replayed=$(awk '{n += $2} END {print n}' "$logs/replayed")
lines=$(awk '/^lines/ {print $2}' "$logs/window")
gap=$(heartbeat_gap)

echo
echo "traffic:    $(wc -l <"$logs/replayed") rounds of $connections connections that never close, $replayed packets in $seconds s"
echo "listed:     $lines addresses"
echo "helper:     VmHWM $helper_peak kB under --max-memory $bound ($bound_kb kB); VmRSS $helper_at_60 kB at 60 s, $helper_at_end kB at the end"
echo "window:     VmRSS $window_at_60 kB at 60 s, $window_at_end kB at the end"
echo "heartbeat:  $(heartbeats) lines, longest gap $gap ms, $stalled of $((seconds / 10)) samples without a new one"

soak_check_window_status
# The bound holds what the engine keeps; the helper adds its libraries, its
# ring (16 MiB) and buffers beside it.
(( helper_peak <= bound_kb + 48 * 1024 )) || fail "the helper's peak passed the bound by more than 48 MiB"
# Flat: after the first minute each may grow by at most 2 MiB.
(( helper_at_end - helper_at_60 <= 2048 )) || fail "the helper grew by $((helper_at_end - helper_at_60)) kB after 60 s"
(( window_at_end - window_at_60 <= 2048 )) || fail "the window grew by $((window_at_end - window_at_60)) kB after 60 s"
soak_check_heartbeat "$gap" "$stalled" soak
soak_verdict
