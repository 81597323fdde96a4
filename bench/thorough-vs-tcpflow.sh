#!/usr/bin/env bash
# vexmora-scan --thorough against the usual way by hand: tcpflow -e http
# (reassembly, HTTP bodies unchunked and decompressed into files) followed by
# grep -a -o -E for the address shape. The capture is make-streams' pages:
# CONNECTIONS HTTP connections, each a gzip'ed page of 100 links cut into
# segments, eight connections interleaved. Runs alternate. Checks that
# vexmora-scan finds every address the pipeline finds, then prints both
# medians and their ratio against the target: vexmora-scan faster.
#
#   bash bench/thorough-vs-tcpflow.sh [BUILD_DIR] [ROUNDS] [CONNECTIONS]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release; ROUNDS default 5; CONNECTIONS default 2000. Installs tcpflow
# from Debian's packages when it is missing (as root). Exits 1 when
# vexmora-scan misses an address or the target is missed.
set -euo pipefail

build=${1:-build/release}
rounds=${2:-5}
connections=${3:-2000}
scan="$build/scan/vexmora-scan"
make="$build/bench/make-streams"
for program in "$scan" "$make"; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset" >&2; exit 2; }
done
if ! command -v tcpflow >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends tcpflow >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/pages.pcap"
echo "capture: $("$make" "$capture" pages --connections "$connections" --addresses 100 --seed 5);" \
    "$(( $(stat -c %s "$capture") / 1000000 )) MB"

# The addresses as users copy them: a scheme, then bytes up to a quote,
# angle bracket or blank, ending in a media extension (any letter case).
shape='(mms|mmst|rtsp)://[^"<> ]*\.(wmv|wvx|asf|mpg|mpe|mpa|mp4|m4e|avi|rmvb|rm)'

run() {
    case $1 in
    vexmora-scan) "$scan" --thorough "$capture" ;;
    tcpflow)
        rm -rf "$work/flows" && mkdir "$work/flows"
        tcpflow -e http -r "$capture" -o "$work/flows" >/dev/null 2>&1
        find "$work/flows" -name '*HTTPBODY*' -exec grep -a -o -h -i -E "$shape" {} + | sort -u
        ;;
    esac
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One untimed pass of each brings the file into the page cache and compares.
run vexmora-scan | tr -d '\r' | sort -u >"$work/scan.found"
run tcpflow >"$work/tcpflow.found"
missed=$(comm -13 "$work/scan.found" "$work/tcpflow.found" | wc -l)
echo "vexmora-scan --thorough found $(wc -l <"$work/scan.found"), tcpflow + grep $(wc -l <"$work/tcpflow.found");" \
    "missed by vexmora-scan: $missed"

: >"$work/vexmora-scan.ms"
: >"$work/tcpflow.ms"
for ((round = 0; round < rounds; round++)); do
    tools=(vexmora-scan tcpflow)
    ((round % 2)) && tools=(tcpflow vexmora-scan)
    for tool in "${tools[@]}"; do
        start=$(date +%s%N)
        run "$tool" >/dev/null
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 )) >>"$work/$tool.ms"
    done
done

scanMedian=$(median <"$work/vexmora-scan.ms")
flowMedian=$(median <"$work/tcpflow.ms")
echo "vexmora-scan --thorough: median ${scanMedian} ms over $rounds runs ($(tr '\n' ' ' <"$work/vexmora-scan.ms"))"
echo "tcpflow -e http + grep:  median ${flowMedian} ms over $rounds runs ($(tr '\n' ' ' <"$work/tcpflow.ms"))"
awk -v s="$scanMedian" -v f="$flowMedian" 'BEGIN { printf "ratio tcpflow/vexmora-scan: %.2f (target > 1)\n", f / s }'
((missed == 0)) && awk -v s="$scanMedian" -v f="$flowMedian" 'BEGIN { exit !(s < f) }'
