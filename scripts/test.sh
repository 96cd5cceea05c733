#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite once; a test
# that fails fails the run (nothing is retried). KX7_BUILD_NAME and KX7_CMAKE_ARGS choose another
# build folder and options (see scripts/build.sh); KX7_BUILD_TARGETS limits what is built (default
# everything); KX7_CTEST_ARGS adds arguments to ctest. The package test installs the .deb on this
# machine and runs only with CI=true or KX7_PACKAGE_TEST=1.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# shellcheck disable=SC2086
"$root/scripts/build.sh" ${KX7_BUILD_TARGETS:-}
"$root/scripts/check-format.sh"

cd "$root/build/${KX7_BUILD_NAME:-release}"
# shellcheck disable=SC2086
"$root/scripts/with-display.sh" ctest --output-on-failure --parallel 2 --timeout 600 ${KX7_CTEST_ARGS:-}
