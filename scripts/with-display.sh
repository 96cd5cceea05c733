#!/usr/bin/env bash
# Runs a command on the current X display, or on a private Xvfb display when there is none.
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

# The server picks a free display number itself and reports it once it is listening (-displayfd):
# two of these started at the same moment would otherwise pick the same free number, and one
# would run its command on the other's display and lose it when the other ends.
# -noreset keeps the server as a desktop's is for as long as it runs: by default Xvfb resets itself
# (and rebuilds its keymap, about 100 ms here) each time its last client goes, so that a host with
# no window of its own, such as the plug-in bench, would pay for a fresh server at every instance
# made after the last one went.
work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

if ! read -r -t 20 number <"$work/display" || [ -z "$number" ]; then
    echo "with-display.sh: Xvfb did not start" >&2
    exit 1
fi

export DISPLAY=":$number"
"$@"
