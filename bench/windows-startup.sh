#!/usr/bin/env bash
# Start time and memory of the Windows program under Wine beside the Linux program's, both on the
# simulated unit SIM1 and on a virtual display. Prints numbers; checks nothing.
#
#   bench/windows-startup.sh [runs]     (default 5 runs of each)
#
# Start time: from launch until the window is mapped (xdotool), in ms. Memory: the program's
# resident set 3 s after its window came up (for Wine, the Windows process itself; wineserver's
# own is printed apart). Needs scripts/test-windows.sh (or its builds) to have run first.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
windows="$root/build/windows"
driver="$root/build/windows-driver"
linux_app="$(find "$driver/app" -type f -name quorlan-kx7-control -perm -u+x | head -n 1)"
windows_app="$(find "$windows/app" -name quorlan-kx7-control.exe | head -n 1)"
sim_tool="$driver/sim/kx7-sim"

if [ -z "$linux_app" ] || [ -z "$windows_app" ] || [ ! -x "$sim_tool" ]; then
    echo "windows-startup.sh: build first with scripts/test-windows.sh" >&2
    exit 1
fi

WINEPREFIX="$("$root/scripts/wine-prefix.sh" test)"
export WINEPREFIX WINEDEBUG=-all

bench() {
    local work sim_dir
    work="$(mktemp -d)"
    sim_dir="$work/sim"
    "$sim_tool" serve --dir "$sim_dir" --unit SIM1 >/dev/null 2>&1 &
    local sim_pid=$!
    trap "kill $sim_pid 2>/dev/null; wineserver -k 2>/dev/null; rm -rf '$work'" EXIT
    "$sim_tool" --dir "$sim_dir" wait --timeout 10000

    mkdir -p "$work/program" "$work/home"
    cp "$windows_app" "$work/program/quorlan-kx7-control.exe"
    cp "$windows/sim/hidapi.dll" "$work/program/hidapi.dll"

    # measure NAME COMMAND...: one start; prints "ms kB".
    measure() {
        local begin pid ms rss
        begin=$(date +%s%N)
        "$@" >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 1 1200); do
            if xdotool search --onlyvisible --name '^Quorlan KX7 Control$' >/dev/null 2>&1; then
                break
            fi
            sleep 0.05
        done
        ms=$((($(date +%s%N) - begin) / 1000000))
        sleep 3
        rss="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)"
        server="$(pgrep -x wineserver | head -n 1 || true)"
        server_rss=0
        if [ -n "$server" ]; then
            server_rss="$(awk '/^VmRSS/ { print $2 }' "/proc/$server/status" 2>/dev/null || echo 0)"
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        while xdotool search --name '^Quorlan KX7 Control$' >/dev/null 2>&1; do sleep 0.05; done
        echo "$ms $rss $server_rss"
    }

    report() {
        local name="$1" file="$2"
        sort -n "$file" | awk -v name="$name" '
            { ms[NR] = $1; rss[NR] = $2; srv[NR] = $3 }
            END {
                m = int((NR + 1) / 2)
                printf "%-34s start median %6d ms (min %d, max %d)   memory median %6.1f MB", name, ms[m], ms[1], ms[NR], rss[m] / 1024
                if (srv[m] > 0) printf "   + wineserver %.1f MB", srv[m] / 1024
                printf "\n"
            }'
    }

    : >"$work/linux" && : >"$work/wine"
    for _ in $(seq 1 "$runs"); do
        measure env HOME="$work/home" KX7_SIM_DIR="$sim_dir" LD_PRELOAD="$driver/sim/libkx7sim_hidapi.so" "$linux_app" >>"$work/linux"
    done
    # The first Wine start also starts wineserver; it is shown apart.
    wineserver -k 2>/dev/null || true
    measure env KX7_SIM_DIR="$sim_dir" wine "$work/program/quorlan-kx7-control.exe" >"$work/wine-first"
    wineserver -p
    for _ in $(seq 1 "$runs"); do
        measure env KX7_SIM_DIR="$sim_dir" wine "$work/program/quorlan-kx7-control.exe" >>"$work/wine"
    done
    wineserver -k 2>/dev/null || true

    echo "$runs runs each on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
    report "Linux program" "$work/linux"
    report "Windows program under Wine" "$work/wine"
    report "  the same, wineserver not running" "$work/wine-first"
}

export -f bench
export runs windows driver linux_app windows_app sim_tool
"$root/scripts/with-display.sh" bash -c bench
