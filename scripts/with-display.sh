#!/usr/bin/env bash
# Runs a command on the current X display, or on a private Xvfb display when there is none.
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

for number in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
        break
    fi
done

Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.05
done

export DISPLAY=":$number"
"$@"
