#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite.
# Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/check-format.sh"

cd "$root/build/${KX7_BUILD_NAME:-release}"
"$root/scripts/with-display.sh" ctest --output-on-failure --parallel 2 --timeout 600
