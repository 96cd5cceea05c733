#!/usr/bin/env bash
# The soak run: builds what it needs, then drives the shipped program against two simulated
# units for the given time (default 600 s) and checks what reached them.
#
#   scripts/soak.sh [seconds] [--seed N]
#
# It runs on the current display, or on a private Xvfb display when there is none
# (scripts/with-display.sh). Run as root, the program runs as the user nobody with its home in
# the run's folder, so that its presets stay there. The run's folder (/tmp/kx7-soak-*, printed
# first) keeps the program's log, its wire journal and the daemon's log. Exit status 0 when every
# check passed, 1 when one failed, 2 when the run could not be set up; the whole run ends within
# the given time plus about a minute, and everything it started ends with it. Not part of the
# test suite: it is meant to be run by hand, for minutes at a time. It builds into and runs from
# build/<KX7_BUILD_NAME> (default build/release), as scripts/build.sh does.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/${KX7_BUILD_NAME:-release}"
seconds=600

if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    seconds="$1"
    shift
fi

if [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/soak.sh [seconds] [--seed N]" >&2
    exit 2
fi

"$root/scripts/build.sh" QuorlanKX7Control kx7sim_hidapi kx7-sim kx7_soak

exec "$root/scripts/with-display.sh" "$build/tests/soak/kx7_soak" "$seconds" "$@"
