#!/usr/bin/env bash
# Configures and builds into build/<KX7_BUILD_NAME> (default build/release).
# Arguments are build targets (default: everything); KX7_CMAKE_ARGS adds configure options.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/${KX7_BUILD_NAME:-release}"

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi

# A compiler cache, where one is installed, shares JUCE's objects between build folders and clones:
# paths below the checkout are hashed relative to it and the build folder is left out of the hash,
# so a second clone or worktree compiles nothing it has compiled before.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KX7_CMAKE_ARGS:-} >/dev/null

targets=()
for target in "$@"; do
    targets+=(--target "$target")
done

cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
