#!/usr/bin/env bash
# Prints the Wine prefix the Windows build runs in, making it first if it is not there yet.
#   scripts/wine-prefix.sh [name]     name: run (default; scripts/run-windows.sh), test (the
#                                     tests, which clear the program's settings as they please)
#                                     or test-d3d (the same with Wine's own Direct3D renderer)
# A prefix takes about 17 s and 700 MB to make, so each is made once per machine, under
# KX7_WINE_HOME (default ~/.cache/quorlan-kx7-wine), and reused.
#
# Direct3D is switched off in run and test (renderer no3d), as on a machine without it: the
# program then gets no vertical blank from the system and paints on its own timer, the same
# whatever the virtual display's OpenGL can do. test-d3d keeps Wine's default renderer, for the
# tests that start the program with Direct3D too.
set -euo pipefail

name="${1:-run}"
home="${KX7_WINE_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/quorlan-kx7-wine}"
prefix="$home/$name"

if [ -f "$prefix/.kx7-ready" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$home"
exec 9>"$home/.$name.lock"
flock 9

if [ ! -f "$prefix/.kx7-ready" ]; then
    echo "Making the Wine prefix $prefix (once per machine)" >&2
    rm -rf "$prefix"
    # No Mono or Gecko: the programs need neither, and their install dialogs would wait for a click.
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wine wineboot --init >/dev/null 2>&1
    if [ "$name" != test-d3d ]; then
        wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /t REG_SZ /d no3d /f >/dev/null 2>&1
    fi
    wineserver --wait
    touch "$prefix/.kx7-ready"
fi

echo "$prefix"
