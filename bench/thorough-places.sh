#!/usr/bin/env bash
# What describing each address's place costs: vexmora-scan --thorough with
# the text format (which describes nothing) and with --format json (which
# describes every address), over make-streams' pages: CONNECTIONS HTTP
# connections, each a gzip'ed page of 100 links. With OTHER_SCAN, a second
# vexmora-scan (an earlier build) runs the text format beside them, so that
# the text format's cost before and after shows as a ratio too. Runs
# alternate; prints each median and the ratios.
#
#   bash bench/thorough-places.sh [BUILD_DIR] [ROUNDS] [CONNECTIONS] [OTHER_SCAN]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release; ROUNDS default 11; CONNECTIONS default 2000.
set -euo pipefail

build=${1:-build/release}
rounds=${2:-11}
connections=${3:-2000}
other=${4:-}
scan="$build/scan/vexmora-scan"
make="$build/bench/make-streams"
for program in "$scan" "$make" ${other:+"$other"}; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/pages.pcap"
echo "capture: $("$make" "$capture" pages --connections "$connections" --addresses 100 --seed 5);" \
    "$(( $(stat -c %s "$capture") / 1000000 )) MB"

run() {
    case $1 in
    text) "$scan" --thorough "$capture" ;;
    json) "$scan" --thorough --format json "$capture" ;;
    other) "$other" --thorough "$capture" ;;
    esac
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

kinds=(text json)
[[ -n $other ]] && kinds+=(other)
for kind in "${kinds[@]}"; do
    run "$kind" >/dev/null # into the page cache
    : >"$work/$kind.ms"
done
echo "addresses: text $(run text | wc -l), json $(run json | wc -l)"
for ((round = 0; round < rounds; round++)); do
    order=("${kinds[@]}")
    ((round % 2)) && order=($(printf '%s\n' "${kinds[@]}" | tac))
    for kind in "${order[@]}"; do
        start=$(date +%s%N)
        run "$kind" >/dev/null
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 )) >>"$work/$kind.ms"
    done
done

for kind in "${kinds[@]}"; do
    echo "$kind: median $(median <"$work/$kind.ms") ms over $rounds runs ($(tr '\n' ' ' <"$work/$kind.ms"))"
done
text=$(median <"$work/text.ms")
awk -v t="$text" -v j="$(median <"$work/json.ms")" 'BEGIN { printf "ratio json/text: %.2f\n", j / t }'
if [[ -n $other ]]; then
    awk -v t="$text" -v o="$(median <"$work/other.ms")" 'BEGIN { printf "ratio text/other text: %.2f\n", t / o }'
fi
