#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (the fuzz preset) and runs
# them side by side, each for SECONDS (default 60) or, with RUNS, for that
# many executions, on inputs of at most MAX_LEN bytes (libFuzzer's default
# when not given); fails on any finding (crash, leak, broken check, or an
# input that runs longer than 10 seconds). The corpus grows run after run in
# build/fuzz/corpus. Findings are kept in build/fuzz/findings; add them under
# fuzz/found/<corpus>/ once fixed so that every build replays them.
#
#   bash fuzz/run-fuzzers.sh [SECONDS [RUNS [MAX_LEN]]]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
runs=${2:--1}
maxLength=${3:+-max_len=$3}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

out=build/fuzz/fuzz
findings=build/fuzz/findings
corpus=build/fuzz/corpus
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz TARGET CORPUS: one target in the background, its log in the work folder.
fuzz() {
    mkdir -p "$corpus/$2"
    "$out/$1" "$corpus/$2" "$out/seeds/$2" -max_total_time="$seconds" -runs="$runs" $maxLength -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$1-" >"$work/$1.log" 2>&1 &
}

fuzz DecodePacketFuzz decode-packet
decodePid=$!
fuzz CaptureFileFuzz capture-file
capturePid=$!
fuzz ThoroughFuzz thorough
thoroughPid=$!
fuzz TlsFuzz tls
tlsPid=$!

failed=0
for target in DecodePacketFuzz:$decodePid CaptureFileFuzz:$capturePid ThoroughFuzz:$thoroughPid TlsFuzz:$tlsPid; do
    name=${target%%:*}
    status=0
    wait "${target##*:}" || status=$?
    executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo "?")
    echo "$name: $executions executions, exit status $status"
    if ((status != 0)); then
        failed=1
        tail -n 60 "$work/$name.log"
    fi
done
exit $failed
