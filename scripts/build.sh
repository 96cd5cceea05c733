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

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KX7_CMAKE_ARGS:-} >/dev/null

targets=()
for target in "$@"; do
    targets+=(--target "$target")
done

cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
