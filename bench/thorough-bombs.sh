#!/usr/bin/env bash
# vexmora-scan --thorough on a capture of tiny brotli bombs: one connection
# whose server sends SEGMENTS segments of 15 pipelined responses, each with a
# 14-byte brotli body that decodes to 2 MiB of zeros (make-streams bombs).
# Each body alone stays within its own bound (1000 times its size plus
# 1 MiB), so only the connection's and the run's decoding allowances
# (thorough/DecodingAllowance.h) keep the work in proportion to the capture.
# Times BUILD_DIR's scanner against BEFORE_SCAN (another build, e.g. of main)
# with farm-bench, the two in turn, and checks both list the one address.
#
#   bash bench/thorough-bombs.sh BEFORE_SCAN [BUILD_DIR] [RUNS] [SEGMENTS]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release; RUNS default 3; SEGMENTS default 600.
set -euo pipefail

before=${1:?usage: thorough-bombs.sh BEFORE_SCAN [BUILD_DIR] [RUNS] [SEGMENTS]}
build=${2:-build/release}
runs=${3:-3}
segments=${4:-600}
scan="$build/scan/vexmora-scan"
make="$build/bench/make-streams"
for program in "$scan" "$make" "$before"; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/bombs.pcap"
echo "capture: $("$make" "$capture" bombs --connections 1 --segments "$segments" | tr '\n' ' ')"
for program in "$scan" "$before"; do
    found=$("$program" --thorough "$capture" | wc -l)
    [[ $found == 1 ]] || { echo "$program found $found addresses, not 1" >&2; exit 1; }
done
farm-bench -n "$runs" --warmup 0 --timeout 3600 --vs "$before --thorough $capture" -- "$scan" --thorough "$capture"
