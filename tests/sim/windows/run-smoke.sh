#!/usr/bin/env bash
# The simulated unit's hidapi.dll under Wine against a Linux kx7-sim daemon: builds the DLL and a
# small Windows program straight with MinGW-w64, serves SIM1 from the Linux daemon and checks that
# the Windows program lists, opens, writes and reads it, that its reports are in `kx7-sim log`,
# and that a port file with the wrong key lets nothing through.
#
#   tests/sim/windows/run-smoke.sh KX7_SIM_TOOL [OUTPUT_DIR]
#
# KX7_SIM_TOOL is the Linux kx7-sim (build/release/sim/kx7-sim). HIDAPI_INCLUDE_DIR may name the
# folder holding hidapi/hidapi.h (the Windows sysroot's); otherwise the system's copy of the same
# header is used. WINEPREFIX defaults to ~/.wine-kx7. Exit 77 when MinGW-w64 or Wine is missing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
sim="$here/../../../sim"
tool="${1:?usage: run-smoke.sh KX7_SIM_TOOL [OUTPUT_DIR]}"
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null || ! command -v wine >/dev/null; then
    echo "run-smoke.sh: needs $cxx and wine; skipped" >&2
    exit 77
fi

include="${HIDAPI_INCLUDE_DIR:-}"
if [ -z "$include" ]; then
    include="$out/include"
    mkdir -p "$include/hidapi"
    ln -sf /usr/include/hidapi/hidapi.h "$include/hidapi/hidapi.h"
fi

flags=(-std=c++17 -O1 -Wall -Wextra -Wshadow -I"$include" -I"$sim/.." -static -static-libgcc -static-libstdc++)
"$cxx" "${flags[@]}" -shared -o "$out/hidapi.dll" -Wl,--out-implib,"$out/libhidapi.dll.a" \
    "$sim/SimHidapi.cpp" "$sim/SimUnit.cpp" "$sim/SimBus.cpp" "$sim/SimProtocol.cpp" \
    "$sim/SimTransportWindows.cpp" -lws2_32
"$cxx" "${flags[@]}" -o "$out/smoke.exe" "$here/SimHidapiSmoke.cpp" "$out/libhidapi.dll.a"

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kx7}"
export WINEDEBUG=-all
# No Mono or Gecko prompts when the prefix is made on first use.
export WINEDLLOVERRIDES="mscoree,mshtml="

dir="$(mktemp -d)/kx7"
wrong="$(mktemp -d)"
daemon=""
cleanup()
{
    if [ -n "$daemon" ]; then
        "$tool" --dir "$dir" shutdown >/dev/null 2>&1 || kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$(dirname "$dir")" "$wrong"
}
trap cleanup EXIT

"$tool" serve --dir "$dir" --unit SIM1 2>/dev/null &
daemon=$!
"$tool" --dir "$dir" wait --timeout 10000

fail()
{
    echo "run-smoke.sh: $*" >&2
    exit 1
}

echo "-- KX7_SIM_DIR as the Linux path $dir"
KX7_SIM_DIR="$dir" wine "$out/smoke.exe" || fail "the Windows program failed with the Linux path"

log="$("$tool" --dir "$dir" log SIM1)"
grep -q " 02 03 1e$" <<<"$log" || fail "kx7-sim log has no 02 03 1e: $log"
grep -q " 02 ff ff$" <<<"$log" || fail "kx7-sim log has no 02 ff ff: $log"
echo "ok   kx7-sim log shows what the Windows program wrote"

echo "-- KX7_SIM_DIR as the Windows path Z:${dir//\//\\}"
KX7_SIM_DIR="Z:${dir//\//\\}" wine "$out/smoke.exe" || fail "the Windows program failed with the Windows path"

echo "-- the daemon's port with the wrong key"
read -r port key <"$dir/control.port"
echo "$port ${key//?/0}" >"$wrong/control.port"
"$tool" --dir "$dir" clear-log SIM1
KX7_SIM_DIR="$wrong" wine "$out/smoke.exe" --expect-none || fail "a connection with the wrong key was served"
[ -z "$("$tool" --dir "$dir" log SIM1)" ] || fail "a report reached SIM1 through the wrong key"

echo "-- no daemon at all"
KX7_SIM_DIR="$wrong/none" wine "$out/smoke.exe" --expect-none || fail "units were listed without a daemon"

echo "run-smoke.sh: passed"
