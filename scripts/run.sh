#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the app and starts it.
# Without a display it runs on a virtual one, saves a screenshot once the window is up and keeps
# the app running until interrupted or for KX7_RUN_SECONDS (default 600) seconds.
#
#   scripts/run.sh                   the app, controlling whatever unit is attached
#   scripts/run.sh --simulated-unit  the app against a simulated unit (serial SIM1): the
#                                    script starts the simulator's daemon, preloads its
#                                    hidapi-compatible library into the app, and stops the
#                                    daemon when the app ends. It prints how to turn the
#                                    simulated unit's knobs with kx7-sim.
#   --remote=off|local|network, --remote-port=N, --osc-port=N
#                                    passed on to the app: its network remote for this run
set -euo pipefail

# shellcheck source=run-options.sh
. "$(dirname "$0")/run-options.sh"
read_run_options "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/${KX7_BUILD_NAME:-release}"
"$root/scripts/setup.sh"

if [ "$simulated" = 1 ]; then
    "$root/scripts/build.sh" QuorlanKX7Control kx7sim_hidapi kx7-sim
else
    "$root/scripts/build.sh" QuorlanKX7Control
fi

app="$(find "$build/app" -type f -name quorlan-kx7-control -perm -u+x | head -n 1)"
launch=("$app")

if [ "$simulated" = 1 ]; then
    serial="SIM1"
    sim_tool="$build/sim/kx7-sim"
    sim_dir="$(mktemp -d "${TMPDIR:-/tmp}/kx7-sim.XXXXXX")"

    "$sim_tool" serve --dir "$sim_dir" --unit "$serial" >/dev/null 2>&1 &
    sim_pid=$!
    stop_simulator() {
        "$sim_tool" --dir "$sim_dir" shutdown >/dev/null 2>&1 || kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        rm -rf "$sim_dir"
    }
    trap stop_simulator EXIT

    if ! "$sim_tool" --dir "$sim_dir" wait --timeout 10000; then
        echo "The simulated unit's daemon did not start." >&2
        exit 1
    fi

    launch=(env "KX7_SIM_DIR=$sim_dir" "LD_PRELOAD=$build/sim/libkx7sim_hidapi.so" "$app")
    echo "Simulated unit Quorlan_KX7 $serial is plugged in. From another shell:"
    echo "  export KX7_SIM_DIR=$sim_dir"
    echo "  $sim_tool turn $serial 3 30    # the unit's own left LO gain knob to step 30"
    echo "  $sim_tool log $serial          # what the app has sent"
    echo "  $sim_tool unplug $serial       # pull the cable (plug $serial puts it back)"
fi

launch+=(${app_options[@]+"${app_options[@]}"})

if [ -n "${DISPLAY:-}" ]; then
    "${launch[@]}"
    exit $?
fi

"$root/scripts/run-headless.sh" "$root/build/screenshot.png" 20 "The app is running" "${launch[@]}"
