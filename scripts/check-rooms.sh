#!/usr/bin/env bash
# Checks that no room of the product includes a header of a room above it, nor of a face beside it.
# The rooms, lowest first: device, model, presets, ui (with ui/look), then the three faces app,
# plugin and cli, which nothing else includes. Prints every include that runs the wrong way.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case "$1" in
        device) echo 1 ;; model) echo 2 ;; presets) echo 3 ;; ui) echo 4 ;;
        app | plugin | cli) echo 5 ;;
        *) echo 0 ;;
    esac
}

status=0
for room in device model presets ui app plugin cli; do
    while IFS=: read -r file line include; do
        target="${include#*\"}"
        target="${target%%/*}"
        [ "$(rank "$target")" -eq 0 ] && continue
        # A face may include the rooms below it and itself, never another face.
        if [ "$(rank "$target")" -gt "$(rank "$room")" ] || { [ "$(rank "$room")" -eq 5 ] && [ "$target" != "$room" ] && [ "$(rank "$target")" -eq 5 ]; }; then
            echo "$file:$line: $room includes $target: ${include}"
            status=1
        fi
    done < <(grep -rn --include='*.h' --include='*.cpp' -E '^#include "[a-z]+/' "$room" || true)
done

[ "$status" -eq 0 ] && echo "rooms: every include runs downwards"
exit "$status"
