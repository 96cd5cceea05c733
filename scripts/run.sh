#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the app and starts it.
# Without a display it runs on a virtual one, saves a screenshot once the window is up and keeps
# the app running until interrupted or for KX7_RUN_SECONDS (default 600) seconds.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" QuorlanKX7Control

app="$(find "$root/build/${KX7_BUILD_NAME:-release}/app" -type f -name quorlan-kx7-control -perm -u+x | head -n 1)"

if [ -n "${DISPLAY:-}" ]; then
    exec "$app"
fi

seconds="${KX7_RUN_SECONDS:-600}"
screenshot="$root/build/screenshot.png"

run_headless() {
    "$app" &
    app_pid=$!
    trap 'kill "$app_pid" 2>/dev/null || true' EXIT INT TERM

    for _ in $(seq 1 200); do
        if xdotool search --onlyvisible --name '^Quorlan KX7 Control$' >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done

    sleep 0.5
    import -window root "$screenshot"
    echo "The app is running on virtual display $DISPLAY."
    echo "Screenshot: $screenshot"
    echo "It stops after $seconds seconds, or press Ctrl+C."
    timeout "$seconds" tail --pid="$app_pid" -f /dev/null || true
}

export -f run_headless
export app seconds screenshot
"$root/scripts/with-display.sh" bash -c run_headless
