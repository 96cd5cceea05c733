#!/usr/bin/env bash
# Builds the Windows programs and their tests, then runs the tests under Wine on a virtual display:
# - the model, presets, device and kx7ctl tests and the VST3 in the project's own host, cross-built
#   and run through Wine by ctest (build/windows; tests/windows/CMakeLists.txt lists what is left
#   out and why);
# - the Windows program, kx7ctl.exe and the installer, driven from Linux against the simulated unit
#   (build/windows-driver; tests/wine/).
# Exits non-zero on any failure; no test is retried. Prints how long each part took.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
windows="$root/build/windows"
driver="$root/build/windows-driver"

# Seconds since the epoch rather than $SECONDS, which starts again at 0 in the shell that runs the
# tests on the virtual display.
now() { date +%s; }
started=$(now)
lap() {
    echo "test-windows.sh: $1 took $(($(now) - lap_start)) s"
    lap_start=$(now)
}
lap_start=$(now)

"$root/scripts/build-windows.sh"
lap "the Windows build (program, kx7ctl.exe, VST3, installer)"

"$root/scripts/build-windows.sh" kx7_all_tests kx7sim_hidapi
lap "the Windows tests' build"

# The Linux side: the simulated unit's daemon and tool, the Linux program to compare with, and the
# tests that drive the Windows programs. A folder of its own, so that the Linux suite in
# build/release never runs them.
KX7_BUILD_NAME=windows-driver \
    KX7_CMAKE_ARGS="-DKX7_WINDOWS_BUILD_DIR=$windows -DKX7_BUILD_PLUGIN_TESTS=OFF" \
    "$root/scripts/build.sh" kx7_wine_tests kx7-sim
lap "the Linux driver's build"

WINEPREFIX="$("$root/scripts/wine-prefix.sh" test)"
# The Windows program also starts in one with Wine's own Direct3D (tests/wine/WindowsProgramTests.cpp).
KX7_WINE_PREFIX_D3D="$("$root/scripts/wine-prefix.sh" test-d3d)"
export WINEPREFIX KX7_WINE_PREFIX_D3D WINEDEBUG=-all
lap "the Wine prefixes"

run_all() {
    local status=0

    # Tests in Windows programs that need the daemon (the VST3 in the host) reach it through
    # the simulated hidapi.dll; it runs here, on Linux, for the whole run.
    local sim_dir
    sim_dir="$(mktemp -d "${TMPDIR:-/tmp}/kx7-wine-sim.XXXXXX")"
    "$driver/sim/kx7-sim" serve --dir "$sim_dir" --unit SIM1 >/dev/null 2>&1 &
    local sim_pid=$!
    # shellcheck disable=SC2064
    trap "'$driver/sim/kx7-sim' --dir '$sim_dir' shutdown >/dev/null 2>&1 || kill $sim_pid; rm -rf '$sim_dir'; { wineserver -k; WINEPREFIX='$KX7_WINE_PREFIX_D3D' wineserver -k; } 2>/dev/null || true" EXIT
    "$driver/sim/kx7-sim" --dir "$sim_dir" wait --timeout 10000
    export KX7_SIM_DIR="$sim_dir"

    # Two at a time: most of a test's time is Wine starting its process, and with two under way
    # the Wine server stays up between them (123 tests: 117 s, against 567 s one at a time). The
    # tests that share SIM1 of the daemon hold a lock of ctest's (tests/windows/CMakeLists.txt).
    (cd "$windows" && ctest --output-on-failure --timeout 600 --parallel 2) || status=1
    lap "the Windows tests under Wine"

    (cd "$driver" && ctest --output-on-failure -R '^(WindowsProgram|Kx7CtlExe|WindowsInstaller)[./]') || status=1
    lap "the Windows programs driven from Linux"
    return $status
}

export -f run_all lap now
export windows driver lap_start
status=0
"$root/scripts/with-display.sh" bash -c run_all || status=1

echo "test-windows.sh: $(($(now) - started)) s in all"
exit $status
