#!/usr/bin/env bash
# Starts the program from a build tree: bash scripts/start.sh BUILD_DIR
set -euo pipefail
echo "nothing to start yet in ${1:-build/release}" >&2
exit 1
