#!/usr/bin/env bash
# Checks (never rewrites) that our C++ follows .clang-format. `scripts/check-format.sh --fix` rewrites.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Every C++ file of ours, whatever folder it is in (a new face's included).
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' || true)

if [ "${1:-}" = "--fix" ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi

bad=()
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    if ! clang-format --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
        bad+=("$file")
    fi
done

if [ ${#bad[@]} -gt 0 ]; then
    echo "These files do not follow .clang-format (scripts/check-format.sh --fix rewrites them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "Formatting: ${#files[@]} files follow .clang-format."
