#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine, as scripts/run.sh does the Linux one.
# Without a display it runs on a virtual one, saves a screenshot once the window is up
# (build/windows-screenshot.png) and keeps the program running until interrupted or for
# KX7_RUN_SECONDS (default 600) seconds.
#
#   scripts/run-windows.sh                   the program, with the real hidapi.dll beside it
#   scripts/run-windows.sh --simulated-unit  the program against a simulated unit (serial SIM1):
#                                            the script starts the simulator's daemon (a Linux
#                                            program), puts the simulated unit's hidapi.dll
#                                            beside a copy of the program instead of the real
#                                            one, and stops the daemon when the program ends.
#                                            It prints how to turn the unit's knobs with kx7-sim.
#   --remote=off|local|network, --remote-port=N, --osc-port=N
#                                            passed on to the program: its network remote
set -euo pipefail

# shellcheck source=run-options.sh
. "$(dirname "$0")/run-options.sh"
read_run_options "$@"

root="$(cd "$(dirname "$0")/.." && pwd)"
windows="$root/build/windows"

if [ "$simulated" = 1 ]; then
    "$root/scripts/build-windows.sh" QuorlanKX7Control kx7sim_hidapi
    # The daemon and its tool are Linux programs, from the Linux build.
    "$root/scripts/build.sh" kx7-sim
else
    "$root/scripts/build-windows.sh" QuorlanKX7Control
fi

WINEPREFIX="$("$root/scripts/wine-prefix.sh" run)"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"

# The program runs from a folder of its own, with the one hidapi.dll it is meant to load beside it.
folder="$windows/run"
rm -rf "$folder"
mkdir -p "$folder"
app="$folder/quorlan-kx7-control.exe"
cp "$(find "$windows/app" -name quorlan-kx7-control.exe | head -n 1)" "$app"
launch=(wine "$app")

if [ "$simulated" = 1 ]; then
    cp "$windows/sim/hidapi.dll" "$folder/hidapi.dll"
    serial="SIM1"
    sim_tool="$root/build/${KX7_BUILD_NAME:-release}/sim/kx7-sim"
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

    launch=(env "KX7_SIM_DIR=$sim_dir" wine "$app")
    echo "Simulated unit Quorlan_KX7 $serial is plugged in. From another shell:"
    echo "  export KX7_SIM_DIR=$sim_dir"
    echo "  $sim_tool turn $serial 3 30    # the unit's own left LO gain knob to step 30"
    echo "  $sim_tool log $serial          # what the program has sent"
    echo "  $sim_tool unplug $serial       # pull the cable (plug $serial puts it back)"
else
    cp "$windows/sysroot/bin/hidapi.dll" "$folder/hidapi.dll"
fi

launch+=(${app_options[@]+"${app_options[@]}"})

if [ -n "${DISPLAY:-}" ]; then
    "${launch[@]}"
    exit $?
fi

# Wine makes the window later than a native program does: up to 60 s on a busy machine.
"$root/scripts/run-headless.sh" "$root/build/windows-screenshot.png" 60 "The program is running under Wine" "${launch[@]}"
