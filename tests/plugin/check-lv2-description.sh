#!/usr/bin/env bash
# lv2ls and lv2info (lilv-utils) find the LV2 bundle in the build folder through LV2_PATH and read
# its description: the fixed URI (not a file path), the name and maker, the stereo pass-through
# ports, the state interface, the X11 editor, and the 37 parameters as patch properties.
source "$(dirname "$0")/host-common.sh"
ensure_hosts lv2ls lv2info

export LV2_PATH="$(dirname "$KX7_LV2_BUNDLE")"

lv2ls >"$work/lv2ls" || fail "lv2ls failed"
grep -qxF "$uri" "$work/lv2ls" || fail "lv2ls does not list $uri: $(cat "$work/lv2ls")"

lv2info "$uri" >"$work/lv2info" 2>&1 || fail "lv2info failed: $(cat "$work/lv2info")"
expect() {
    grep -qE "$1" "$work/lv2info" || { cat "$work/lv2info" >&2; fail "lv2info shows no line like '$1'"; }
}
expect "^[[:space:]]*Name:[[:space:]]+$name\$"
expect "^[[:space:]]*Author:[[:space:]]+Tolvermar Audio\$"
expect "^[[:space:]]*Bundle:[[:space:]]+file://.*/Quorlan%20KX7%20Control.lv2/\$"
expect "^[[:space:]]*Extension Data:[[:space:]]+http://lv2plug.in/ns/ext/state#interface"
expect "Class:[[:space:]]+http://lv2plug.in/ns/extensions/ui#X11UI"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
    expect "Symbol:[[:space:]]+$symbol\$"
done

# The bundle it read is the one built here, not an installed copy.
grep -qF "file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$KX7_LV2_BUNDLE")/" "$work/lv2info" ||
    fail "lv2info read another bundle than $KX7_LV2_BUNDLE"

parameters="$(grep -c "a lv2:Parameter" "$KX7_LV2_BUNDLE/dsp.ttl" || true)"
[ "$parameters" -eq 37 ] || fail "the description has $parameters parameters, not 37"

echo "lv2ls and lv2info read $uri from $KX7_LV2_BUNDLE."
