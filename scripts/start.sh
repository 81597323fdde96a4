#!/usr/bin/env bash
# Starts the program from a build tree: bash scripts/start.sh BUILD_DIR
# Until the window exists, that is the capture-file scanner over a small demo
# capture that the build tree's make-capture writes (built with the benchmarks,
# as the release preset does).
set -euo pipefail
build=${1:-build/release}
make="$build/bench/make-capture"
scan="$build/scan/vexmora-scan"
for program in "$make" "$scan"; do
    [[ -x $program ]] || { echo "missing $program: build with the release preset first" >&2; exit 1; }
done

demo="$build/demo/demo.pcap"
mkdir -p "$(dirname "$demo")"
"$make" "$demo" --packets 2000 --addresses 40 --seed 1
echo "Stream addresses found in $demo:" >&2
exec "$scan" "$demo"
