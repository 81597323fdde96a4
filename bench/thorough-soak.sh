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
source "$(dirname "${BASH_SOURCE[0]}")/capture-user.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ $(id -u) -ne 0 ]]; then
    echo "thorough-soak.sh needs root: it makes a network namespace and a tun interface, and captures on it" >&2
    exit 2
fi
build=$(realpath "${1:-build/release}")
seconds=${2:-600}
connections=${3:-20000}
bound=${4:-64M}
for number in "$seconds" "$connections"; do
    if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
        echo "SECONDS and CONNECTIONS must be whole numbers above 0, not '$number'" >&2
        exit 2
    fi
done
if (( seconds < 90 )); then
    echo "SECONDS must be at least 90, to compare memory at 60 s with the end" >&2
    exit 2
fi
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
for program in WindowSoak make-streams; do
    if [[ ! -x $build/bench/$program ]]; then
        echo "$build/bench/$program is missing: cmake --build --preset release --target WindowSoak make-streams" >&2
        exit 2
    fi
done

space=vexmora-tsoak-$$
device=vxtsoak0
logs=$(mktemp -d)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns delete "$space" 2>/dev/null || true
    rm -rf "$logs"
    capture_user_end
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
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

rounds=4
for seed in $(seq "$rounds"); do
    "$build/bench/make-streams" "$logs/open.$seed.pcap" open --connections "$connections" --seed "$seed" >/dev/null
done

capture_user_begin "$build" WindowSoak
capture_user_command WindowSoak
chown "$capture_user" "$logs"

ip netns add "$space"
ip -n "$space" link set lo up
ip -n "$space" tuntap add mode tun name "$device"
ip -n "$space" addr add 192.0.2.1/24 dev "$device"
ip -n "$space" link set "$device" up

ip netns exec "$space" "${capture_user_exec[@]}" "$logs/lines" --thorough --max-memory "$bound" \
    >"$logs/window" 2>"$logs/window.err" &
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

replayed=$(awk '{n += $2} END {print n}' "$logs/replayed")
lines=$(awk '/^lines/ {print $2}' "$logs/window")
gap=$(awk '/^heartbeat/ {if (seen && $2 - last > gap) gap = $2 - last; last = $2; seen = 1} END {print gap + 0}' "$logs/window")

echo
echo "traffic:    $(wc -l <"$logs/replayed") rounds of $connections connections that never close, $replayed packets in $seconds s"
echo "listed:     $lines addresses"
echo "helper:     VmHWM $helper_peak kB under --max-memory $bound ($bound_kb kB); VmRSS $helper_at_60 kB at 60 s, $helper_at_end kB at the end"
echo "window:     VmRSS $window_at_60 kB at 60 s, $window_at_end kB at the end"
echo "heartbeat:  $(heartbeats) lines, longest gap $gap ms, $stalled of $((seconds / 10)) samples without a new one"

(( window_status == 0 )) || { fail "the window ended with status $window_status:"; cat "$logs/window.err"; }
# The bound holds what the engine keeps; the helper adds its libraries, its
# ring (16 MiB) and buffers beside it.
(( helper_peak <= bound_kb + 48 * 1024 )) || fail "the helper's peak passed the bound by more than 48 MiB"
# Flat: after the first minute each may grow by at most 2 MiB.
(( helper_at_end - helper_at_60 <= 2048 )) || fail "the helper grew by $((helper_at_end - helper_at_60)) kB after 60 s"
(( window_at_end - window_at_60 <= 2048 )) || fail "the window grew by $((window_at_end - window_at_60)) kB after 60 s"
(( gap <= 2000 && stalled == 0 )) || fail "the window stopped answering during the soak"
if (( failures > 0 )); then
    exit 1
fi
echo "PASS"
