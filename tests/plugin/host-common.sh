# Shared by the plug-in host tests; sourced. The test registration (tests/plugin/CMakeLists.txt)
# gives the build's paths in the environment: KX7_LV2_BUNDLE, KX7_VST3_BUNDLE, KX7_SIM_TOOL,
# KX7_SIM_PRELOAD. Each test runs in a scratch folder of its own, with its own simulated unit
# daemon, its own HOME (hosts write their settings and caches there) and its own JACK server name,
# so that tests and other users on the machine never meet.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
uri="https://tolvermar.audio/plugins/quorlan-kx7-control"
name="Quorlan KX7 Control"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

skip() {
    echo "Skipped: $*"
    exit 77
}

for variable in KX7_LV2_BUNDLE KX7_VST3_BUNDLE KX7_SIM_TOOL KX7_SIM_PRELOAD; do
    [ -n "${!variable:-}" ] || fail "$variable is not set; run the test through ctest"
done

# The hosts are installed on first use (scripts/setup.sh --hosts), one installer at a time; a
# machine where that needs a root it does not have skips instead.
ensure_hosts() {
    if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
        flock /tmp/kx7-hosts-setup.lock "$root/scripts/setup.sh" --hosts
    fi
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing; scripts/setup.sh --hosts installs it (as root)"
    done
}

work="$(mktemp -d /tmp/kx7-host-XXXXXX)"
sim_pid=""
started_pids=()

cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$sim_pid" ]; then
        "$KX7_SIM_TOOL" --dir "$work/sim" shutdown >/dev/null 2>&1 || kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"

# The simulated unit SIM1, served from the scratch folder.
start_unit() {
    "$KX7_SIM_TOOL" serve --dir "$work/sim" --unit SIM1 >"$work/sim.log" 2>&1 &
    sim_pid=$!
    "$KX7_SIM_TOOL" --dir "$work/sim" wait --timeout 10000 || fail "the simulated unit's daemon did not start"
}

# A command prefix that runs a program with the simulated unit preloaded in place of hidapi and the
# wire journal on; the program keeps the prefix's process ID.
with_unit=(env KX7_SIM_DIR="$work/sim" LD_PRELOAD="$KX7_SIM_PRELOAD" KX7_WIRE_JOURNAL="$work/journal")

# Whether a running process has the simulated unit's library loaded.
has_unit_library() {
    grep -q "libkx7sim_hidapi" "/proc/$1/maps" 2>/dev/null
}

# Polls a condition for up to the given seconds.
wait_for() {
    local seconds="$1"
    shift
    local tries=$((seconds * 10))
    while [ "$tries" -gt 0 ]; do
        if "$@"; then return 0; fi
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}
