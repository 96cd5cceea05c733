#!/usr/bin/env bash
# Builds the libFuzzer targets into build/fuzz (clang, AddressSanitizer) and runs each for the
# given time, then prints the executions and findings of every target.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default: 600 seconds, every target)
#
# Installs what it needs (scripts/setup.sh --fuzz). KX7_FUZZ_JOBS=2 runs two targets at a time,
# each at low priority. Each target starts from its seeds in fuzz/corpus/<target>/, copied into
# build/fuzz/corpus/<target>/, which keeps what the runs learn without growing the committed seeds. Crash, timeout and out-of-memory inputs land in
# build/fuzz/findings/<date-time>/<target>/, and each target's output in the log beside them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true

all_targets=(kx7_unit_input_fuzzer kx7_preset_reader_fuzzer kx7_settings_file_fuzzer kx7_plugin_state_fuzzer kx7_osc_packet_fuzzer
    kx7_panel_message_fuzzer kx7_osc_control_fuzzer)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=("${all_targets[@]}")
fi

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh [seconds-per-target] [target...]" >&2
    exit 2
fi

# The build's packages, and clang with its sanitizer and fuzzer runtimes, where missing.
"$root/scripts/setup.sh" --fuzz

KX7_BUILD_NAME=fuzz \
    KX7_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWITH_ADDRESS_SANITIZER=ON -DKX7_BUILD_FUZZERS=ON -DKX7_BUILD_TESTS=OFF" \
    "$root/scripts/build.sh" "${targets[@]}"

build="$root/build/fuzz"
run_folder="$build/findings/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run_folder"

run_target() {
    local target="$1"
    local corpus="$build/corpus/$target"
    local findings="$run_folder/$target"
    mkdir -p "$corpus" "$findings"
    cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true

    # libFuzzer's default input size is far below a block nested 200 000 deep, the depth that
    # once overflowed a host's stack; the state target takes inputs past it.
    local max_len=()
    if [ "$target" = kx7_plugin_state_fuzzer ]; then
        max_len=(-max_len=655360)
    fi

    # In fork mode a finding does not end the run: every target gets its whole time, and each
    # crash, timeout or running out of memory is saved and counted.
    nice -n 10 "$build/fuzz/$target" "$corpus" "${max_len[@]}" \
        -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" >"$run_folder/$target.log" 2>&1 || true
}

jobs_at_once="${KX7_FUZZ_JOBS:-1}"
echo "Fuzzing ${targets[*]} for $seconds s each, $jobs_at_once at a time"

for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do
        wait -n || true
    done
    run_target "$target" &
done
wait

status=0
printf '\n%-28s %14s %10s  %s\n' target executions findings "log"
for target in "${targets[@]}"; do
    log="$run_folder/$target.log"
    # The fork mode's last progress line, "#<executions>: cov: ...".
    executions="$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)"
    findings="$(find "$run_folder/$target" -type f | wc -l)"
    printf '%-28s %14s %10s  %s\n' "$target" "${executions:-?}" "$findings" "$log"
    if [ "$findings" -gt 0 ]; then
        find "$run_folder/$target" -type f -printf '    %p\n'
        status=1
    fi
done

exit $status
