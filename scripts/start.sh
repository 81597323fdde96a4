#!/usr/bin/env bash
# Starts the window from a build tree: bash scripts/start.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build/release}"
program="$build/bin/vexmora"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Neither DISPLAY nor WAYLAND_DISPLAY is set: starting the window on a virtual X display (xvfb-run), where it cannot be seen."
    exec xvfb-run -a "$program"
fi
exec "$program"
