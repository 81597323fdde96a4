#!/usr/bin/env bash
# Starts the window from a build tree: bash scripts/start.sh [BUILD_DIR]
# Without a display it starts one no one sees (xvfb-run), and says how to take
# a screenshot of it and how to stop it.
set -euo pipefail
build="${1:-build/release}"
program="$build/bin/vexmora"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Neither DISPLAY nor WAYLAND_DISPLAY is set: starting the window on a virtual X display (xvfb-run), where it cannot be seen."
    # shellcheck disable=SC2016 # expanded by the inner shell, where xvfb-run has set DISPLAY and XAUTHORITY
    exec xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
        "$0" &
        window=$!
        # A background job of a script ignores Ctrl-C: pass it on.
        trap "kill $window" INT TERM
        echo "The window runs as process $window on display $DISPLAY. A screenshot, from another shell:"
        echo "  DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY ffmpeg -loglevel error -f x11grab -i $DISPLAY -frames:v 1 -y window.png"
        echo "Stop it with Ctrl-C here, or: kill $window"
        wait $window || wait $window
    ' "$program"
fi
exec "$program"
