#!/usr/bin/env bash
# The project's two commands, on Debian 12 as root:
#   bash build.sh run    install what is missing, build, start the program
#   bash build.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

build() {
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$(nproc)"
}

case "${1:-}" in
run)
    bash scripts/install-deps.sh
    build release
    exec bash scripts/start.sh build/release
    ;;
test)
    bash scripts/install-deps.sh
    for preset in release asan; do
        build "$preset"
        ctest --preset "$preset" -j "$(nproc)"
    done
    ;;
*)
    echo "usage: bash build.sh run|test" >&2
    exit 2
    ;;
esac
