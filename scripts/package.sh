#!/usr/bin/env bash
# Builds the Debian package of the program into build/<KX7_BUILD_NAME>/package (default
# build/release/package) and prints its path. Install it with `sudo apt install ./<path>`.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/${KX7_BUILD_NAME:-release}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" kx7_install_files

rm -f "$build"/package/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
ls "$build"/package/*.deb
