#!/usr/bin/env bash
# Usage: tests/readme/run-readme-examples.sh SOURCE_ROOT BUILD_FOLDER
# Runs the README's shell examples that are marked for it (a fence opened with "```sh tested"), as
# written, in order, in one shell started in the checkout, with a scratch home folder: they must
# work for a newcomer who pastes them. Any command that fails fails the test. Run as root, the
# examples run as the user nobody, so that a preset they save lands in the scratch home and not in
# the folder shared by every user; if nobody cannot reach the build, the test is skipped (77).
set -euo pipefail

root="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
work="$(mktemp -d)"
examples="$work/examples.sh"

# The build folder the examples' scripts/env.sh should use, by its name under build/.
if [ "$(dirname "$build")" != "$root/build" ]; then
    echo "readme examples skipped: $build is not a folder under $root/build"
    exit 77
fi

awk '/^```sh tested[[:space:]]*$/ { inside = 1; next }
     /^```/ { inside = 0; next }
     inside { print }' "$root/README.md" > "$examples"

if [ ! -s "$examples" ]; then
    echo "FAILED: no \`\`\`sh tested blocks in $root/README.md" >&2
    exit 1
fi

mkdir "$work/home" "$work/tmp"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
    if ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null 2>&1; then
        echo "readme examples skipped: running as root needs the user nobody and setpriv"
        exit 77
    fi
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    if ! "${run_as[@]}" test -x "$build/cli/kx7ctl" -a -r "$root/scripts/env.sh"; then
        echo "readme examples skipped: the user nobody cannot reach $build"
        exit 77
    fi
    chmod 755 "$work"
    chmod 777 "$work/home" "$work/tmp"
    chmod 644 "$examples"
fi

echo "Running these lines from $root:"
sed 's/^/    /' "$examples"

# In a session of its own, so that whatever the examples leave running (the simulated unit's
# daemon, if a line after its start failed) is ended with it.
status=0
(cd "$root" && exec setsid env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" KX7_BUILD_NAME="$(basename "$build")" \
    "${run_as[@]}" bash -euo pipefail -x "$examples") &
examples_pid=$!
wait "$examples_pid" || status=$?
kill -- -"$examples_pid" 2>/dev/null || true
rm -rf "$work"

if [ "$status" -ne 0 ]; then
    echo "FAILED: a README example exited with status $status (the line is the last one traced above)" >&2
    exit 1
fi
echo "Every marked README example ran."
