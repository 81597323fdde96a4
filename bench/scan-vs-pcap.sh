#!/usr/bin/env bash
# Times vexmora-scan against a bare libpcap read loop over the same large
# capture, alternating the two so that both see the same machine load, and
# prints the medians and their ratio (target: at most 1.5).
#
#   bash bench/scan-vs-pcap.sh [BUILD_DIR] [RUNS] [PACKETS]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release; RUNS per program, default 11; PACKETS default 200000.
set -euo pipefail

build=${1:-build/release}
runs=${2:-11}
packets=${3:-200000}
scan="$build/scan/vexmora-scan"
loop="$build/bench/pcap-read-loop"
make="$build/bench/make-capture"
for program in "$scan" "$loop" "$make"; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/bench.pcap"
"$make" "$capture" --packets "$packets" --addresses $((packets / 100)) --seed 7
echo "capture: $packets packets, $(( $(stat -c %s "$capture") / 1000000 )) MB"

# Milliseconds of wall-clock time for one run, output discarded.
elapsed() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One untimed run of each brings the file into the page cache.
"$loop" "$capture" >/dev/null
"$scan" "$capture" >/dev/null

: >"$work/scan.ms"
: >"$work/loop.ms"
for ((i = 0; i < runs; i++)); do
    elapsed "$loop" "$capture" >>"$work/loop.ms"
    elapsed "$scan" "$capture" >>"$work/scan.ms"
done

loopMedian=$(median <"$work/loop.ms")
scanMedian=$(median <"$work/scan.ms")
echo "pcap-read-loop: median ${loopMedian} ms over $runs runs ($(tr '\n' ' ' <"$work/loop.ms"))"
echo "vexmora-scan:   median ${scanMedian} ms over $runs runs ($(tr '\n' ' ' <"$work/scan.ms"))"
awk -v s="$scanMedian" -v l="$loopMedian" 'BEGIN { printf "ratio scan/loop: %.2f (target <= 1.50)\n", s / l }'
