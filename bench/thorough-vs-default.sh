#!/usr/bin/env bash
# vexmora-scan --thorough against the default mode on the side-by-side
# capture (make-capture, PACKETS packets, 400 of them carrying a stream
# address, seed 11), alternating the two so that both see the same machine
# load. Prints each mode's median time, what each found, and the ratio
# against the target: --thorough within 4 times the default mode.
#
#   bash bench/thorough-vs-default.sh [BUILD_DIR] [ROUNDS] [PACKETS]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release; ROUNDS default 11; PACKETS default 200000. Exits 1 when the
# target is missed.
set -euo pipefail

build=${1:-build/release}
rounds=${2:-11}
packets=${3:-200000}
scan="$build/scan/vexmora-scan"
make="$build/bench/make-capture"
for program in "$scan" "$make"; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/side-by-side.pcap"
echo "capture: $("$make" "$capture" --packets "$packets" --addresses 400 --seed 11)"

run() {
    case $1 in
    default) "$scan" "$capture" ;;
    thorough) "$scan" --thorough "$capture" ;;
    esac
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One untimed pass of each brings the file into the page cache and counts.
for mode in default thorough; do
    echo "$mode: $(run "$mode" | wc -l) addresses listed"
    : >"$work/$mode.ms"
done

for ((round = 0; round < rounds; round++)); do
    modes=(default thorough)
    ((round % 2)) && modes=(thorough default)
    for mode in "${modes[@]}"; do
        start=$(date +%s%N)
        run "$mode" >/dev/null
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 )) >>"$work/$mode.ms"
    done
done

default=$(median <"$work/default.ms")
thorough=$(median <"$work/thorough.ms")
echo "default:  median ${default} ms over $rounds runs ($(tr '\n' ' ' <"$work/default.ms"))"
echo "thorough: median ${thorough} ms over $rounds runs ($(tr '\n' ' ' <"$work/thorough.ms"))"
if awk -v t="$thorough" -v d="$default" 'BEGIN { printf "ratio thorough/default: %.2f (target <= 4.00)\n", t / d; exit !(t <= 4 * d) }'; then
    exit 0
fi
exit 1
