#!/usr/bin/env bash
# Peak memory of vexmora-scan --thorough with CONNECTIONS connections open at
# once (make-streams open: each connection holds the start of a request and
# a segment waiting for a missing one), under each --max-memory BOUND given.
# The peak is the process's whole resident set at its highest (VmHWM, as
# GNU time reports it), libraries and the capture reader included, beside
# the default mode's on the same file. Target: below the bound each time.
#
#   bash bench/thorough-memory.sh [BUILD_DIR] [CONNECTIONS] [BOUND...]
#
# BUILD_DIR needs the benchmarks built (the release preset does), default
# build/release; CONNECTIONS default 100000; BOUNDs default 32M 64M 256M.
# Exits 1 when a peak reaches its bound.
set -euo pipefail

build=${1:-build/release}
connections=${2:-100000}
shift $(($# < 2 ? $# : 2))
bounds=("$@")
((${#bounds[@]})) || bounds=(32M 64M 256M)
scan="$build/scan/vexmora-scan"
make="$build/bench/make-streams"
for program in "$scan" "$make" /usr/bin/time; do
    [[ -x $program ]] || { echo "missing $program (build with the release preset; GNU time is Debian's time)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
capture="$work/open.pcap"
echo "capture: $("$make" "$capture" open --connections "$connections" --seed 9);" \
    "$(( $(stat -c %s "$capture") / 1000000 )) MB"

bytes() { # 64M -> bytes
    numfmt --from=iec "$1"
}

# Prints "KB FOUND STATUS" for one run of vexmora-scan with the given
# options: its peak, the addresses it listed, its exit status (GNU time
# writes a line about a failed run before the peak).
peak() {
    local status=0
    /usr/bin/time -f %M -o "$work/peak" "$scan" "$@" "$capture" >"$work/found" || status=$?
    echo "$(tail -n 1 "$work/peak") $(wc -l <"$work/found") $status"
}

read -r kb found status <<<"$(peak)"
printf '%-24s peak %8d KB  found %7d\n' "default mode" "$kb" "$found"
failed=0
for bound in "${bounds[@]}"; do
    read -r kb found status <<<"$(peak --thorough --max-memory "$bound")"
    limit=$(( $(bytes "$bound") / 1024 ))
    if ((status != 0)); then
        verdict="FAILED (exit status $status)"
        failed=1
    elif ((kb < limit)); then
        verdict="under (ratio $(awk -v k="$kb" -v l="$limit" 'BEGIN { printf "%.2f", k / l }'))"
    else
        verdict=OVER
        failed=1
    fi
    printf '%-24s peak %8d KB  found %7d  bound %8d KB  %s\n' "--max-memory $bound" "$kb" "$found" "$limit" "$verdict"
done
exit $failed
