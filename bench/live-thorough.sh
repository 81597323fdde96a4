#!/usr/bin/env bash
# The window under the thorough rule on live traffic: make-streams' gzip'ed
# pages (CONNECTIONS connections of 100 links) are replayed onto a tun
# interface in a private network namespace at MBIT Mbit/s (0: as fast as the
# writer goes) while the window (the test launcher, offscreen, --thorough)
# and tcpdump watch it; then vexmora-scan --thorough reads tcpdump's
# recording, and both lists are compared.
#
# usage (as root): bash bench/live-thorough.sh [BUILD_DIR] [MBIT] [CONNECTIONS]
#   BUILD_DIR (default build/release) needs the tests and the benchmarks built.
set -euo pipefail

build=$(realpath "${1:-build/release}")
mbit=${2:-100}
connections=${3:-2000}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/vexmora-live-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/bench/make-streams" "$work/pages.pcap" pages --connections "$connections" --addresses 100 >"$work/made.txt"

export build mbit here work
unshare --net bash -euo pipefail -c '
    ip link set lo up
    ip tuntap add vxlive mode tun
    ip addr add 192.0.2.1/24 dev vxlive
    ip link set vxlive up
    tcpdump -i vxlive -w "$work/recorded.pcap" -U --immediate-mode -B 65536 2>"$work/tcpdump.log" &
    recorder=$!
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$build/bin/vexmora.test-launcher" --start --answer no \
        --results "$work/window.txt" --thorough 2>"$work/window.log" &
    window=$!
    for _ in $(seq 200); do grep -q "^capturing$" "$work/window.log" && break; sleep 0.05; done
    grep -q "^capturing$" "$work/window.log" || { cat "$work/window.log" >&2; exit 1; }
    python3 "$here/replay-tun.py" vxlive "$work/pages.pcap" "$mbit" >"$work/replay.txt"
    # The window may list behind the traffic: wait until its list has not
    # grown for a second, and note how long after the replay that was.
    replayed=$(date +%s.%N)
    last=-1 still=0
    while (( still < 5 )); do
        sleep 0.2
        now=$(grep -c "^listed" "$work/window.log" || true)
        if [[ $now == "$last" ]]; then still=$((still + 1)); else still=0 last=$now grown=$(date +%s.%N); fi
    done
    echo "${grown:-$replayed} - $replayed" | bc >"$work/behind.txt"
    kill -TERM "$window"; wait "$window"
    kill -INT "$recorder"; wait "$recorder" || true
'
"$build/scan/vexmora-scan" --thorough "$work/recorded.pcap" >"$work/scan.txt"
window=$(grep -c $'\r$' "$work/window.txt" || true)
scan=$(grep -c $'\r$' "$work/scan.txt" || true)
missing=$(comm -23 <(sort "$work/scan.txt") <(sort "$work/window.txt") | wc -l)
echo "pages: $(cat "$work/made.txt")"
echo "replayed: $(cat "$work/replay.txt")"
echo "tcpdump: $(grep -E "captured|dropped by kernel" "$work/tcpdump.log" | tr '\n' ' ')"
echo "the window listed its last address $(cat "$work/behind.txt") s after the replay ended"
echo "window --thorough: $window addresses; vexmora-scan --thorough on the recording: $scan; missing from the window: $missing"
