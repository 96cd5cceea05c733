#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite.
# Exits non-zero on any failure. KX7_BUILD_NAME and KX7_CMAKE_ARGS choose another build folder and
# options (see scripts/build.sh); KX7_CTEST_ARGS adds arguments to ctest.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/check-format.sh"

cd "$root/build/${KX7_BUILD_NAME:-release}"
# A test that fails is run once more before it counts as failed: the end-to-end tests click the
# shipped program through the X server, and on a loaded machine a click can go missing. A test
# that fails twice fails the run.
# shellcheck disable=SC2086
"$root/scripts/with-display.sh" ctest --output-on-failure --parallel 2 --timeout 600 --repeat until-pass:2 ${KX7_CTEST_ARGS:-}
