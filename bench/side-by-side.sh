#!/usr/bin/env bash
# vexmora-scan side by side with the usual tools on one synthetic capture of
# PACKETS packets, a few hundred of them carrying stream addresses: ngrep with
# a regular expression for the six schemes, tshark with a matching display
# filter (default settings, and lean ones: no name resolution, no TCP
# reassembly), and a bare libpcap read loop. Runs alternate over ROUNDS rounds
# so that every tool sees the same machine load. Checks that all of them find
# the same packets, then prints each tool's median time and its ratio to
# vexmora-scan against the targets: at least 50 times faster than tshark with
# default settings, at least as fast as ngrep, within 1.5 times the read loop.
#
#   bash bench/side-by-side.sh [BUILD_DIR] [ROUNDS] [PACKETS]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release. Installs tshark and ngrep from Debian's packages when they
# are missing (as root). Exits 1 when the tools disagree or a target is missed.
set -euo pipefail

build=${1:-build/release}
rounds=${2:-5}
packets=${3:-200000}
addresses=400
scan="$build/scan/vexmora-scan"
loop="$build/bench/pcap-read-loop"
make="$build/bench/make-capture"
for program in "$scan" "$loop" "$make"; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset" >&2; exit 2; }
done

if ! command -v tshark >/dev/null || ! command -v ngrep >/dev/null; then
    # tshark's package asks whether to let ordinary users capture; no.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends tshark ngrep >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/side-by-side.pcap"
made=$("$make" "$capture" --packets "$packets" --addresses "$addresses" --seed 11)
carrying=$(sed -n 's/.*, \([0-9]*\) carrying.*/\1/p' <<<"$made")
different=$(sed -n 's/.*, \([0-9]*\) different.*/\1/p' <<<"$made")
echo "capture: $made; $(( $(stat -c %s "$capture") / 1000000 )) MB"

schemes='(mms|MMS|rtsp|RTSP|mmst|MMST):'
# Wireshark's "matches" ignores case unless told not to; the schemes do not.
filter="frame matches \"(?-i)$schemes\""
tools=(vexmora-scan ngrep tshark tshark-lean pcap-read-loop)

run() {
    case $1 in
    vexmora-scan) "$scan" "$capture" ;;
    ngrep) ngrep -q -I "$capture" -W none "$schemes" ;;
    tshark) tshark -r "$capture" -Y "$filter" ;;
    tshark-lean) tshark -n -o tcp.desegment_tcp_streams:FALSE -r "$capture" -Y "$filter" ;;
    pcap-read-loop) "$loop" "$capture" ;;
    esac
}

# What each tool found, from its output: vexmora-scan lists each address
# once, the others report every matching packet (the read loop, every packet).
found() {
    case $1 in
    vexmora-scan) wc -l <"$work/$1.out" ;;
    ngrep) grep -c '^T ' "$work/$1.out" || true ;;
    tshark | tshark-lean) wc -l <"$work/$1.out" ;;
    pcap-read-loop) sed -n 's/ packets//p' "$work/$1.out" ;;
    esac
}

expected() {
    case $1 in
    vexmora-scan) echo "$different" ;;
    pcap-read-loop) echo "$packets" ;;
    *) echo "$carrying" ;;
    esac
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One untimed pass brings the file into the page cache and checks the counts.
failed=0
for tool in "${tools[@]}"; do
    run "$tool" >"$work/$tool.out" 2>/dev/null
    if [[ $(found "$tool") -ne $(expected "$tool") ]]; then
        echo "$tool found $(found "$tool"), expected $(expected "$tool")" >&2
        failed=1
    fi
    : >"$work/$tool.ms"
done
((failed == 0)) && echo "all agree: $carrying packets carry $different different addresses"

# Each round starts with the next tool, so that none is always first.
for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < ${#tools[@]}; i++)); do
        tool=${tools[(round + i) % ${#tools[@]}]}
        start=$(date +%s%N)
        run "$tool" >/dev/null 2>&1
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 )) >>"$work/$tool.ms"
    done
done

scanMedian=$(median <"$work/vexmora-scan.ms")
printf '%-16s %10s %14s   %s\n' tool "median ms" "/ vexmora-scan" "runs (ms)"
for tool in "${tools[@]}"; do
    m=$(median <"$work/$tool.ms")
    printf '%-16s %10s %14s   %s\n' "$tool" "$m" "$(awk -v t="$m" -v s="$scanMedian" 'BEGIN { printf "%.2f", t / s }')" \
        "$(tr '\n' ' ' <"$work/$tool.ms")"
    echo "$m" >"$work/$tool.median"
done

target() { # DESCRIPTION AWK-CONDITION
    if awk -v s="$scanMedian" -v tshark="$(cat "$work/tshark.median")" -v ngrep="$(cat "$work/ngrep.median")" \
        -v loop="$(cat "$work/pcap-read-loop.median")" "BEGIN { exit !($2) }"; then
        echo "met:    $1"
    else
        echo "MISSED: $1"
        failed=1
    fi
}
target "at least 50x faster than tshark (default settings)" "tshark >= 50 * s"
target "at least as fast as ngrep" "s <= ngrep"
target "within 1.5x the bare libpcap read loop" "s <= 1.5 * loop"
exit $failed
