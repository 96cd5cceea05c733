#!/usr/bin/env bash
# Runs a program on a virtual display for scripts/run.sh and scripts/run-windows.sh: waits for its
# window, saves a screenshot of the whole screen and keeps it running until Ctrl+C or for
# KX7_RUN_SECONDS seconds (600 by default).
#   scripts/run-headless.sh SCREENSHOT WAIT_SECONDS WHAT PROGRAM [ARGUMENTS...]
# WAIT_SECONDS is the longest wait for the window; WHAT starts the line that says where it runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

export screenshot="$1" waitTenths=$(( $2 * 10 )) what="$3" seconds="${KX7_RUN_SECONDS:-600}"
shift 3

run_headless() {
    "$@" &
    app_pid=$!
    trap 'kill "$app_pid" 2>/dev/null || true' EXIT INT TERM

    for _ in $(seq 1 "$waitTenths"); do
        if xdotool search --onlyvisible --name '^Quorlan KX7 Control$' >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done

    sleep 0.5
    import -window root "$screenshot"
    echo "$what on virtual display $DISPLAY."
    echo "Screenshot: $screenshot"
    echo "It stops after $seconds seconds, or press Ctrl+C."
    timeout "$seconds" tail --pid="$app_pid" -f /dev/null || true
}

export -f run_headless
"$root/scripts/with-display.sh" bash -c 'run_headless "$@"' run_headless "$@"
