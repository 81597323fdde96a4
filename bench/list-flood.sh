#!/usr/bin/env bash
# The window's list under a flood: ADDRESSES (default 3000) distinct
# addresses of FEEDS (default 1300) line feeds each are listed in TForm1 on
# Qt's offscreen platform, as its capture loop lists what the helper hands
# over. Prints the window's resident memory before and after, its peak, the
# time from the first address to the list shown (and the processor time
# spent, which a busy machine does not stretch), and how many lines the list
# took; fails when the memory grew by more than the list's bound (96 MiB)
# plus BASE MiB (default 40) for what Qt allocates once, whatever the flood.
#
# usage: bash bench/list-flood.sh [BUILD_DIR] [ADDRESSES] [FEEDS] [BASE]
#   BUILD_DIR defaults to build/release (target WindowListFlood).
set -euo pipefail

build=$(realpath "${1:-build/release}")
addresses=${2:-3000}
feeds=${3:-1300}
base=${4:-40}
for number in "$addresses" "$feeds" "$base"; do
    if ! [[ $number =~ ^[0-9]+$ ]]; then
        echo "ADDRESSES, FEEDS and BASE must be whole numbers, not '$number'" >&2
        exit 2
    fi
done
program=$build/bench/WindowListFlood
if [[ ! -x $program ]]; then
    echo "$program is missing: cmake --build --preset release --target WindowListFlood" >&2
    exit 2
fi

report=$("$program" "$addresses" "$feeds")
field() { awk -v name="$1" '$1 == name {print $2}' <<<"$report"; }
before=$(field resident-before)
after=$(field resident-after)
echo "flood: $addresses addresses of $feeds line feeds each"
echo "resident before: $((before / 1024)) MiB, after: $((after / 1024)) MiB, peak: $(($(field peak) / 1024)) MiB"
echo "shown in: $(field shown-ms) ms ($(field cpu-ms) ms of processor time); lines listed: $(field lines); list full: $(field full)"
limit=$(((96 + base) * 1024))
if (( after - before > limit )); then
    echo "FAIL: the window grew by $(((after - before) / 1024)) MiB, past the bound plus $base MiB"
    exit 1
fi
