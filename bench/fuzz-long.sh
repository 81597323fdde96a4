#!/usr/bin/env bash
# The long fuzz run: every fuzz target until it has run RUNS inputs (default
# ten million) or HOURS have passed (default 2), side by side, on inputs of
# up to 1024 bytes (a packet, a few records or segments; longer ones only slow the
# searches down); prints each target's executions and fails on any finding
# (kept in build/fuzz/findings).
#
#   bash bench/fuzz-long.sh [RUNS [HOURS]]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10000000}
hours=${2:-2}
exec bash fuzz/run-fuzzers.sh $((hours * 3600)) "$runs" 1024
