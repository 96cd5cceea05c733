#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, and only
# what the tests need (the programs they start and the plug-ins included, no benchmarks), and runs
# them; undefined behaviour fails the test it happens in. The front panel's end-to-end tests are
# in: they wait for what a click changed, not for a time, so a slower program only takes longer.
# So are the plug-ins in hosts: our own JUCE host and jalv load the sanitized plug-ins with the
# sanitizer's runtime preloaded before the simulated unit's library (jalv itself is not built
# with it). Left out: the package tests, which package and install the release build, the
# README's examples, which run the release build's programs as the README shows them, and
# Ardour, the longest of the hosts' tests, which the suite runs on the release build. JUCE's own
# modules are built without UndefinedBehaviorSanitizer (see cmake/Sanitizers.cmake).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=0"
KX7_BUILD_NAME=asan KX7_CMAKE_ARGS="-DWITH_ADDRESS_SANITIZER=ON -DKX7_BUILD_PLUGIN_TESTS=ON" KX7_BUILD_TARGETS=kx7_all_tests KX7_CTEST_ARGS="-LE packaging|readme -E plugin\.ardour" \
    "$root/scripts/test.sh"
