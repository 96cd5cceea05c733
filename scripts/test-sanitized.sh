#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer in build/asan and
# runs it; undefined behaviour fails the test it happens in. Left out: the package check (it
# installs the release build's package) and the front panel's end-to-end tests, which click the
# shipped program with real pointer events at a user's pace and need the release build's speed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=0"
KX7_BUILD_NAME=asan KX7_CMAKE_ARGS=-DWITH_ADDRESS_SANITIZER=ON KX7_CTEST_ARGS="-LE packaging -E FrontPanelEndToEnd" \
    "$root/scripts/test.sh"
